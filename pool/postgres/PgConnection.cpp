#include "pool/postgres/PgConnection.h"
#include "pool/postgres/PgConnectionString.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <libpq-fe.h>
#include <poll.h>

namespace {

QString ConnectionMessage(const PGconn* conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

std::vector<const char*> ParamValues(const PgParams& params)
{
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const PgParam& p : params)
        values.push_back(p.value ? p.value->constData() : nullptr);
    return values;
}

} // namespace

// ---- PgResult -------------------------------------------------------------

PgResult& PgResult::operator=(PgResult&& other) noexcept
{
    if (this != &other) {
        PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

PgResult::~PgResult()
{
    PQclear(result_);
}

int PgResult::rows() const
{
    return result_ ? PQntuples(result_) : 0;
}

bool PgResult::isNull(int row, int column) const
{
    return PQgetisnull(result_, row, column) != 0;
}

QString PgResult::text(int row, int column) const
{
    return QString::fromUtf8(PQgetvalue(result_, row, column), PQgetlength(result_, row, column));
}

qint64 PgResult::number(int row, int column) const
{
    return QByteArray(PQgetvalue(result_, row, column), PQgetlength(result_, row, column)).toLongLong();
}

bool PgResult::flag(int row, int column) const
{
    return PQgetvalue(result_, row, column)[0] == 't';
}

int PgResult::affectedRows() const
{
    return result_ ? QByteArray(PQcmdTuples(result_)).toInt() : 0;
}

// ---- PgConnection -----------------------------------------------------------

PGconn* PgConnection::openRaw(const PgConnectionString& settings)
{
    std::vector<const char*> keywords, values;
    for (const auto& [k, v] : settings.pairs()) {
        keywords.push_back(k.constData());
        values.push_back(v.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // expand_dbname 0: dbname is a name, never a second connection string.
    return PQconnectdbParams(keywords.data(), values.data(), 0);
}

std::unique_ptr<PgConnection> PgConnection::adopt(PGconn* conn)
{
    if (!conn)
        throw PgError(PgError::Kind::Connection, {}, QStringLiteral("out of memory while connecting"));
    if (PQstatus(conn) != CONNECTION_OK) {
        const QString message = ConnectionMessage(conn);
        PQfinish(conn);
        throw PgError(PgError::Kind::Connection, {}, message);
    }
    return std::unique_ptr<PgConnection>(new PgConnection(conn));
}

std::unique_ptr<PgConnection> PgConnection::open(const PgConnectionString& settings)
{
    return adopt(openRaw(settings));
}

PgConnection::PgConnection(PGconn* conn) : conn_(conn)
{
    PQsetnonblocking(conn_, 1);
    // The server's notices ("already exists, skipping") are not for the
    // debug channel; libpq would print them to stderr.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection()
{
    PQfinish(conn_);
}

bool PgConnection::isOk() const
{
    return conn_ && PQstatus(conn_) == CONNECTION_OK;
}

QString PgConnection::host() const
{
    return conn_ ? QString::fromUtf8(PQhost(conn_)) : QString();
}

QString PgConnection::serverVersion() const
{
    const int v = conn_ ? PQserverVersion(conn_) : 0;
    return QStringLiteral("%1.%2").arg(v / 10000).arg(v % 10000);
}

void PgConnection::fail(PgError::Kind kind, const QString& message)
{
    // Whatever was in flight is abandoned with the connection; the server
    // rolls back an open transaction when the socket goes.
    PQfinish(conn_);
    conn_ = nullptr;
    prepared_.clear();
    throw PgError(kind, {}, message);
}

void PgConnection::waitFor(bool write, const QDeadlineTimer& deadline)
{
    pollfd fd{PQsocket(conn_), short(write ? POLLOUT : POLLIN), 0};
    if (fd.fd < 0)
        fail(PgError::Kind::Connection, QStringLiteral("the connection to the database is closed"));
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            fail(PgError::Kind::Timeout, QStringLiteral("the database did not answer in time"));
        const int n = ::poll(&fd, 1, int(left));
        if (n > 0)
            return;
        if (n < 0 && errno != EINTR)
            fail(PgError::Kind::Connection, QStringLiteral("waiting for the database failed"));
    }
}

PgResult PgConnection::finish(int timeoutMs, bool script)
{
    if (timeoutMs == ConnectionTimeout)
        timeoutMs = timeoutMs_;
    const QDeadlineTimer deadline(timeoutMs);
    int flushed;
    while ((flushed = PQflush(conn_)) == 1)
        waitFor(true, deadline);
    if (flushed < 0)
        fail(PgError::Kind::Connection, ConnectionMessage(conn_));

    PgResult last;
    std::optional<PgError> error;
    for (;;) {
        while (PQisBusy(conn_)) {
            waitFor(false, deadline);
            if (!PQconsumeInput(conn_))
                fail(PgError::Kind::Connection, ConnectionMessage(conn_));
        }
        PGresult* raw = PQgetResult(conn_);
        if (!raw)
            break;
        PgResult result(raw);
        const ExecStatusType status = PQresultStatus(raw);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
            last = std::move(result);
            continue;
        }
        if (!error) {
            const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
            const QString sqlState = state ? QString::fromLatin1(state) : QString();
            // Terse: a DETAIL line ("Failing row contains (...)", "Key
            // (entry_name)=(...)") would quote entry names and scrambled
            // passwords into the log.
            QString message;
            if (char* terse = PQresultVerboseErrorMessage(raw, PQERRORS_TERSE, PQSHOW_CONTEXT_NEVER)) {
                message = QString::fromUtf8(terse).trimmed();
                PQfreemem(terse);
            }
            if (message.isEmpty())
                message = ConnectionMessage(conn_);
            // Class 08 and a server going down (57P0x) mean the connection is gone.
            const bool lost = PQstatus(conn_) != CONNECTION_OK || sqlState.startsWith(QLatin1String("08"))
                || sqlState.startsWith(QLatin1String("57P0"));
            error.emplace(lost ? PgError::Kind::Connection : PgError::Kind::Sql, sqlState, message);
        }
        if (!script && PQstatus(conn_) != CONNECTION_OK)
            break;
    }
    if (!isOk())
        fail(PgError::Kind::Connection, error ? error->message() : ConnectionMessage(conn_));
    if (error) {
        if (error->connectionLost())
            fail(error->kind(), error->message());
        throw *error;
    }
    return last;
}

PgResult PgConnection::exec(const char* sql, const PgParams& params, int timeoutMs)
{
    if (!isOk())
        throw PgError(PgError::Kind::Connection, {}, QStringLiteral("not connected to the database"));
    const std::vector<const char*> values = ParamValues(params);
    if (!PQsendQueryParams(conn_, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
        fail(PgError::Kind::Connection, ConnectionMessage(conn_));
    return finish(timeoutMs, false);
}

PgResult PgConnection::execPrepared(const char* name, const char* sql, const PgParams& params, int timeoutMs)
{
    if (!isOk())
        throw PgError(PgError::Kind::Connection, {}, QStringLiteral("not connected to the database"));
    const QByteArray key(name);
    if (!prepared_.contains(key)) {
        if (!PQsendPrepare(conn_, name, sql, int(params.size()), nullptr))
            fail(PgError::Kind::Connection, ConnectionMessage(conn_));
        finish(timeoutMs, false);
        prepared_.insert(key);
    }
    const std::vector<const char*> values = ParamValues(params);
    if (!PQsendQueryPrepared(conn_, name, int(values.size()), values.data(), nullptr, nullptr, 0))
        fail(PgError::Kind::Connection, ConnectionMessage(conn_));
    return finish(timeoutMs, false);
}

void PgConnection::execScript(const QString& sql, int timeoutMs)
{
    if (!isOk())
        throw PgError(PgError::Kind::Connection, {}, QStringLiteral("not connected to the database"));
    if (!PQsendQuery(conn_, sql.toUtf8().constData()))
        fail(PgError::Kind::Connection, ConnectionMessage(conn_));
    finish(timeoutMs, true);
}

void PgConnection::rollbackQuietly()
{
    if (!isOk())
        return;
    try {
        exec("ROLLBACK");
    } catch (const PgError&) {
        // The connection is gone or the server refused: the transaction ends either way.
    }
}
