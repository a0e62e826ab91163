#pragma once

#include "common/PellixError.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

typedef struct pg_conn PGconn;
typedef struct pg_result PGresult;

class PgConnectionString;

// A failure of the database: an SQL error the server reported (with its
// SQLSTATE), or the connection being gone or not answering in time.
class PgError : public PellixError {
public:
    enum class Kind { Sql, Connection, Timeout };
    PgError(Kind kind, QString sqlState, const QString& message)
        : PellixError(message), kind_(kind), sqlState_(std::move(sqlState)) {}

    Kind kind() const { return kind_; }
    const QString& sqlState() const { return sqlState_; }

    // The connection can no longer be trusted: it is dropped, and whether a
    // statement in flight committed is unknown.
    bool connectionLost() const { return kind_ != Kind::Sql; }
    // A transaction lost a race with another room (serialization failure,
    // deadlock, unique violation): running it again is safe.
    bool lostRace() const
    {
        return sqlState_ == QLatin1String("40001") || sqlState_ == QLatin1String("40P01")
            || sqlState_ == QLatin1String("23505");
    }

private:
    Kind kind_;
    QString sqlState_;
};

// One statement parameter in text form, or NULL.
struct PgParam {
    PgParam(std::nullopt_t) {}
    PgParam(const QString& text) : value(text.toUtf8()) {}
    PgParam(const char* text) : value(text) {}
    PgParam(qint64 number) : value(QByteArray::number(number)) {}
    PgParam(int number) : value(QByteArray::number(number)) {}
    PgParam(bool flag) : value(flag ? "t" : "f") {}
    std::optional<QByteArray> value;
};
using PgParams = std::vector<PgParam>;

// Rows of one statement (text format). Owns the libpq result.
class PgResult {
public:
    explicit PgResult(PGresult* result = nullptr) : result_(result) {}
    PgResult(PgResult&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
    PgResult& operator=(PgResult&& other) noexcept;
    ~PgResult();

    int rows() const;
    bool isNull(int row, int column) const;
    QString text(int row, int column) const;
    qint64 number(int row, int column) const;
    bool flag(int row, int column) const;
    int affectedRows() const;

private:
    PGresult* result_;
};

// One connection to the chain's database. Statements wait at most the
// given time for their answer; a connection that does not answer is closed,
// so a database that hangs costs a request that long and never the whole
// event loop for longer.
class PgConnection {
public:
    static constexpr int DefaultTimeoutMs = 3000;
    static constexpr int ConnectionTimeout = -1;   // the connection's own time-out

    // Connects and waits (connect_timeout of the string, per host). Throws
    // PgError(Connection) with libpq's message.
    static std::unique_ptr<PgConnection> open(const PgConnectionString& settings);
    // Connects without throwing; the result may be a failed connection (for
    // a background thread to hand over).
    static PGconn* openRaw(const PgConnectionString& settings);
    // Takes over a connection made by openRaw; throws when it failed.
    static std::unique_ptr<PgConnection> adopt(PGconn* conn);

    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    bool isOk() const;
    // How long a statement may take before the connection is given up.
    void setTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
    QString host() const;       // the host it reached (of several)
    QString serverVersion() const;

    // One statement with parameters ($1, $2, ...).
    PgResult exec(const char* sql, const PgParams& params = {}, int timeoutMs = ConnectionTimeout);
    // The same, parsed and planned once per connection under `name`.
    PgResult execPrepared(const char* name, const char* sql, const PgParams& params = {},
                          int timeoutMs = ConnectionTimeout);
    // Several statements without parameters (schema changes); the first error throws.
    void execScript(const QString& sql, int timeoutMs = ConnectionTimeout);

    // BEGIN ... COMMIT around f; ROLLBACK when f throws (if the connection
    // still stands). Returns what f returns.
    template <class F>
    auto transaction(F&& f) -> decltype(f())
    {
        exec("BEGIN");
        try {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                exec("COMMIT");
            } else {
                auto result = f();
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

private:
    explicit PgConnection(PGconn* conn);
    PgResult finish(int timeoutMs, bool script);
    void waitFor(bool write, const QDeadlineTimer& deadline);
    [[noreturn]] void fail(PgError::Kind kind, const QString& message);
    void rollbackQuietly();

    PGconn* conn_;
    QSet<QByteArray> prepared_;
    int timeoutMs_ = DefaultTimeoutMs;
};
