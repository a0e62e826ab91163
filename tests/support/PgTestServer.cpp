/*
 * Provides the PostgreSQL server used by tests and a schema per test on it. shared() reuses an
 * external server when PELLIX_TEST_PG names a folder holding conninfo. Otherwise it starts one in
 * a fresh temporary folder through the pg-test-server script, once per process. Only servers this
 * process started are stopped by the destructor. PgTestDatabase creates the pellix_tests database
 * when needed, then a uniquely named schema. Its connection string puts that schema on the search
 * path, and destruction drops it.
 */
#include "tests/support/PgTestServer.h"
#include "pool/postgres/PgConnectionString.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>
#include <stdexcept>

namespace {

bool PostgresInstalled()
{
    // PostgreSQL counts as installed when /usr/lib/postgresql has at least one subfolder.
    return !QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
}

void RunScript(const QString& command, const QString& folder)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(PgTestServer::script(), {command, folder});
    // The script's output goes to this process's stdout and stderr. It throws when the script runs
    // past 120 s, crashes or exits nonzero.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error(QStringLiteral("pg-test-server %1 %2 failed").arg(command, folder).toStdString());
}

} // namespace

QString PgTestServer::script()
{
    return QStringLiteral(PELLIX_PG_TEST_SERVER_SCRIPT);
}

PgTestServer* PgTestServer::shared(QString* whyNot)
{
    // The lambda runs on the first call only; later calls get the same pointer or null.
    static std::unique_ptr<PgTestServer> server = []() -> std::unique_ptr<PgTestServer> {
        const QString folder = qEnvironmentVariable("PELLIX_TEST_PG");
        if (!folder.isEmpty() && QFile::exists(folder + QStringLiteral("/conninfo")))
            return std::unique_ptr<PgTestServer>(new PgTestServer(folder, false));
        if (!PostgresInstalled())
            return nullptr;
        // Twelve hex characters of a fresh UUID keep the folder apart from other processes'
        // servers.
        const QString own = QDir::tempPath() + QStringLiteral("/pellix-pg-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        return startOwn(own);
    }();
    if (!server && whyNot)
        *whyNot = QStringLiteral("PostgreSQL is not installed (tools/install-deps installs postgresql-15)");
    return server.get();
}

std::unique_ptr<PgTestServer> PgTestServer::startOwn(const QString& folder)
{
    RunScript(QStringLiteral("start"), folder);
    return std::unique_ptr<PgTestServer>(new PgTestServer(folder, true));
}

PgTestServer::~PgTestServer()
{
    if (owned_) {
        try {
            RunScript(QStringLiteral("stop"), folder_);
        } catch (const std::exception&) {
            // Leaves a folder in /tmp; the next "start" of it would clear it.
        }
    }
}

QString PgTestServer::connection(const QString& database) const
{
    // conninfo is read again on every call, so it reflects the folder as it is now.
    QFile f(folder_ + QStringLiteral("/conninfo"));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("test server has no conninfo");
    QString text = QString::fromUtf8(f.readAll()).trimmed();
    // Swaps the default database, e.g. "dbname=postgres" becomes "dbname=pellix_tests"; text
    // without "dbname=postgres" is returned unchanged.
    text.replace(QStringLiteral("dbname=postgres"), QStringLiteral("dbname=") + database);
    return text;
}

void PgTestServer::run(const char* command) const
{
    RunScript(QLatin1String(command), folder_);
}

namespace {

// Every test's tables live in a schema of its own in this one database:
// creating and dropping a schema is quick, where dropping a database forces
// a checkpoint.
const QString TestsDatabase = QStringLiteral("pellix_tests");

} // namespace

PgTestDatabase::PgTestDatabase(PgTestServer& server)
    : server_(server), name_(QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16))
{
    auto postgres = PgConnection::open(PgConnectionString(server_.connection()));
    try {
        postgres->exec("CREATE DATABASE pellix_tests", {}, 60000);
    } catch (const PgError& error) {
        // Another test process made it first.
        if (error.sqlState() != QLatin1String("42P04") && error.sqlState() != QLatin1String("23505"))
            throw;
    }
    // A second connection is needed because the schema must be created inside pellix_tests, not in
    // postgres.
    auto tests = PgConnection::open(PgConnectionString(server_.connection(TestsDatabase)));
    tests->exec(QStringLiteral("CREATE SCHEMA %1").arg(name_).toUtf8().constData(), {}, 60000);
}

PgTestDatabase::~PgTestDatabase()
{
    // Closes this object's admin connection before its schema is dropped.
    admin_.reset();
    try {
        auto tests = PgConnection::open(PgConnectionString(server_.connection(TestsDatabase)));
        tests->exec(QStringLiteral("DROP SCHEMA IF EXISTS %1 CASCADE").arg(name_).toUtf8().constData(), {}, 60000);
    } catch (const std::exception&) {
        // The server may be halted by the test; the schema goes with the server.
    }
}

QString PgTestDatabase::connection() const
{
    // Appends the search path option, giving e.g. "<conninfo with dbname=pellix_tests>
    // options='-csearch_path=t_<16 hex>'".
    return server_.connection(TestsDatabase) + QStringLiteral(" options='-csearch_path=%1'").arg(name_);
}

PgConnection& PgTestDatabase::admin()
{
    // Reopens when there is no connection yet or the old one is no longer usable, such as after
    // the test halted the server.
    if (!admin_ || !admin_->isOk())
        admin_ = PgConnection::open(PgConnectionString(connection()));
    return *admin_;
}
