#pragma once

#include "pool/postgres/PgConnection.h"

#include <QString>
#include <memory>

// The throwaway PostgreSQL of the test run (tests/support/pg-test-server):
// on a Unix socket in its own folder, as an unprivileged user, no mock.
class PgTestServer {
public:
    // The server the CTest fixture started (PELLIX_TEST_PG names its
    // folder), or one started now for this process and stopped at its end.
    // Null, with the reason, when PostgreSQL is not installed.
    static PgTestServer* shared(QString* whyNot);

    // Starts a server of its own in `folder` (a test that stops and starts
    // it must not disturb the others); stopped and removed on destruction.
    static std::unique_ptr<PgTestServer> startOwn(const QString& folder);

    ~PgTestServer();
    PgTestServer(const PgTestServer&) = delete;
    PgTestServer& operator=(const PgTestServer&) = delete;

    const QString& folder() const { return folder_; }
    // The libpq connection string for a database of this server (the
    // password comes from the server's pgpass file).
    QString connection(const QString& database = QStringLiteral("postgres")) const;

    // halt / resume / restart of the script: an outage and its end.
    void run(const char* command) const;

    static QString script();

private:
    PgTestServer(QString folder, bool owned) : folder_(std::move(folder)), owned_(owned) {}
    QString folder_;
    bool owned_;
};

// A fresh, empty place for one test's pool on the shared server (a schema
// of its own, which its connection string puts first on the search path),
// removed at the end.
class PgTestDatabase {
public:
    explicit PgTestDatabase(PgTestServer& server);
    ~PgTestDatabase();

    const QString& name() const { return name_; }
    QString connection() const;
    // A superuser's connection to this database, for set-ups and checks.
    PgConnection& admin();

private:
    PgTestServer& server_;
    QString name_;
    std::unique_ptr<PgConnection> admin_;
};

// Skips the test when PostgreSQL is not installed; `server` names the shared server.
#define PELLIX_REQUIRE_POSTGRES(server)                  \
    QString server##WhyNot;                              \
    PgTestServer* server = PgTestServer::shared(&server##WhyNot); \
    if (!server)                                         \
        GTEST_SKIP() << server##WhyNot.toStdString()
