/*
 * Keeps one PostgreSQL connection for the store. start() opens it on a detached thread that hands
 * its PGconn back through a shared Attempt, which a 20 ms timer on the main thread polls;
 * connectNow() opens it on the calling thread instead. Both routes end in established(), which
 * runs the prepare callback, or failed(), which logs once per outage. Only after start() does
 * failed() also schedule a retry, whose delay doubles up to LongestRetryMs.
 */
#include "pool/postgres/PgLink.h"
#include "common/DebugLog.h"

#include <libpq-fe.h>
#include <mutex>
#include <thread>

// Shared by the link and its connect thread under the mutex. Whichever side finds the other
// already finished closes conn, so the connection is freed exactly once.
struct PgLink::Attempt {
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    PGconn* conn = nullptr;
};

namespace {

// libpq's messages run over several lines; the debug channel takes one.
QString OneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' ')).simplified();
}

} // namespace

PgLink::PgLink(PgConnectionString settings, Prepare prepare, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), prepare_(std::move(prepare))
{
    attemptPoll_.setInterval(20);
    connect(&attemptPoll_, &QTimer::timeout, this, &PgLink::checkAttempt);
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &PgLink::beginAttempt);
}

PgLink::~PgLink()
{
    abandonAttempt();
}

// If the thread has already delivered, the connection is closed here. Otherwise the abandoned flag
// makes the thread close it when it finishes.
void PgLink::abandonAttempt()
{
    if (!attempt_)
        return;
    std::lock_guard lock(attempt_->mutex);
    attempt_->abandoned = true;
    if (attempt_->done) {
        PQfinish(attempt_->conn);
        attempt_->conn = nullptr;
    }
    attempt_.reset();
}

void PgLink::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged();
}

void PgLink::start()
{
    background_ = true;
    // While connecting or connected this does nothing; a later failure starts the retry timer
    // instead.
    if (state_ == State::Idle || state_ == State::Down)
        beginAttempt();
}

void PgLink::beginAttempt()
{
    // At most one attempt runs at a time.
    if (attempt_)
        return;
    setState(State::Connecting);
    auto attempt = std::make_shared<Attempt>();
    attempt_ = attempt;
    // The thread owns a copy of the settings and its share of the attempt;
    // it outlives the link when the link goes first.
    std::thread([attempt, settings = settings_] {
        PGconn* conn = PgConnection::openRaw(settings);
        std::lock_guard lock(attempt->mutex);
        if (attempt->abandoned) {
            PQfinish(conn);
            return;
        }
        attempt->conn = conn;
        attempt->done = true;
    }).detach();
    attemptPoll_.start();
}

void PgLink::checkAttempt()
{
    PGconn* conn = nullptr;
    {
        std::lock_guard lock(attempt_->mutex);
        if (!attempt_->done)
            return;
        // The connection is taken out under the lock, and the Attempt is dropped before adopting
        // it. An exception from adopting is handed to failed().
        conn = std::exchange(attempt_->conn, nullptr);
    }
    attempt_.reset();
    attemptPoll_.stop();
    try {
        established(PgConnection::adopt(conn));
    } catch (const std::exception& error) {
        failed(ErrorMessage(error));
    }
}

bool PgLink::connectNow()
{
    // Drops any background attempt before connecting here, so two connections never race to become
    // connection_.
    abandonAttempt();
    attemptPoll_.stop();
    retry_.stop();
    setState(State::Connecting);
    try {
        established(PgConnection::open(settings_));
    } catch (const std::exception& error) {
        failed(ErrorMessage(error));
    }
    return isConnected();
}

void PgLink::established(std::unique_ptr<PgConnection> connection)
{
    try {
        if (prepare_)
            prepare_(*connection);
    } catch (const std::exception& error) {
        failed(ErrorMessage(error));
        return;
    }
    connection_ = std::move(connection);
    // A success resets the back-off to its first delay.
    retryMs_ = FirstRetryMs;
    // After a logged outage, the reconnect line gives how long the database was down and how many
    // requests were refused meanwhile.
    if (outageLogged_) {
        DebugLog(0, QStringLiteral("pool : database reachable again after %1 s, %2 requests answered none, %3")
                        .arg(downSince_.elapsed() / 1000)
                        .arg(refused_)
                        .arg(connection_->host()));
    } else if (!everConnected_) {
        DebugLog(0, QStringLiteral("pool : database connected, %1, server %2 at %3")
                        .arg(settings_.redacted(), connection_->serverVersion(), connection_->host()));
    }
    everConnected_ = true;
    outageLogged_ = false;
    refused_ = 0;
    lastError_.clear();
    setState(State::Connected);
}

void PgLink::failed(const QString& why)
{
    // The old connection is dropped first, so connection() returns null from here on.
    connection_.reset();
    lastError_ = OneLine(why);
    if (!outageLogged_) {
        // One line per outage, however many requests and retries it lasts.
        DebugLog(0, QStringLiteral("pool : database unreachable, %1; requests are answered none until it is back")
                        .arg(lastError_));
        outageLogged_ = true;
        downSince_.start();
        refused_ = 0;
    }
    setState(State::Down);
    if (background_) {
        retry_.start(retryMs_);
        // Retry delays run 1000, 2000, 4000, 8000, 16000, then 30000 ms and stay there.
        retryMs_ = std::min(retryMs_ * 2, LongestRetryMs);
    }
}

void PgLink::lost(const QString& why)
{
    failed(why);
}
