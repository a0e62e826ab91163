#pragma once

#include "pool/postgres/PgConnection.h"
#include "pool/postgres/PgConnectionString.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// The store's one connection to the chain's database, kept up. It connects
// on a background thread (libpq's own connect_timeout per host and its
// failover between hosts; the event loop never waits for a dead host), runs
// the store's preparation on every new connection, tells of an outage with
// one debug line, and reconnects with back-off: 1, 2, 4 ... 30 s.
//
// Main thread only, except for the connect itself.
class PgLink : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Connected, Down };
    // Runs on each new connection before it serves (schema, room). A PgError
    // that loses the connection, or any other error, makes the attempt fail.
    using Prepare = std::function<void(PgConnection&)>;

    static constexpr int FirstRetryMs = 1000;
    static constexpr int LongestRetryMs = 30000;

    PgLink(PgConnectionString settings, Prepare prepare, QObject* parent = nullptr);
    ~PgLink() override;

    // Connects in the background and keeps reconnecting after outages.
    void start();
    // Connects on this thread and waits; for tools and tests. True when connected.
    bool connectNow();

    State state() const { return state_; }
    bool isConnected() const { return state_ == State::Connected && connection_ && connection_->isOk(); }
    PgConnection* connection() { return isConnected() ? connection_.get() : nullptr; }

    // A statement found the connection gone: drop it and reconnect later.
    void lost(const QString& why);
    // A request answered "nothing" because the database is away.
    void noteRefused() { ++refused_; }

    const PgConnectionString& settings() const { return settings_; }
    QString lastError() const { return lastError_; }

signals:
    void stateChanged();

private:
    struct Attempt;
    void beginAttempt();
    void checkAttempt();
    void established(std::unique_ptr<PgConnection> connection);
    void failed(const QString& why);
    void setState(State state);
    void abandonAttempt();

    PgConnectionString settings_;
    Prepare prepare_;
    State state_ = State::Idle;
    bool background_ = false;
    std::unique_ptr<PgConnection> connection_;
    std::shared_ptr<Attempt> attempt_;
    QTimer attemptPoll_;
    QTimer retry_;
    int retryMs_ = FirstRetryMs;
    bool everConnected_ = false;
    bool outageLogged_ = false;
    QElapsedTimer downSince_;
    int refused_ = 0;
    QString lastError_;
};
