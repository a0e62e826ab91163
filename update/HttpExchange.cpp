/*
 * Runs one HTTP request per HttpExchange and reports it once through a callback. start builds a
 * request with redirects, HTTP/2, cache and cookies switched off and wires the reply's signals.
 * requestSent, metaDataChanged and readyRead move one watchdog timer from the connect limit to the
 * first-byte limit and then to the read limit, while a separate deadline bounds the whole
 * exchange. Every limit or sink error goes through stop, which aborts the reply, so each path ends
 * in onFinished, which classifies the outcome and passes it to deliver.
 */
#include "update/HttpExchange.h"
#include "update/TlsTrust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

bool IsHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString HttpExchangeResult::statusLine() const
{
    // HTTP/2 is switched off, so the answer's protocol is always HTTP/1.x.
    QString line = QStringLiteral("HTTP/1.1 %1").arg(statusCode);
    if (!reasonPhrase.isEmpty())
        line += QLatin1Char(' ') + QString::fromLatin1(reasonPhrase);
    return line;
}

HttpExchange::HttpExchange(HttpExchangeSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings))
{
    // One single-shot timer serves three limits in turn: each stage restarts it with its own
    // interval, and onTimeout tells the stages apart by connected_ and headSeen_.
    watchdog_.setSingleShot(true);
    watchdog_.setTimerType(Qt::PreciseTimer);   // time-outs are promised in ms
    connect(&watchdog_, &QTimer::timeout, this, &HttpExchange::onTimeout);
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        stop(QStringLiteral("Transfer took longer than %1 ms.").arg(settings_.totalTimeoutMs));
    });
}

void HttpExchange::start(const QUrl& url, HttpExchangeDone done)
{
    Q_ASSERT(!manager_ && !done_);
    done_ = std::move(done);

    // No manager is made for other schemes; the result is posted through the event loop on this
    // object, so done runs later rather than inside start, and not at all if the exchange is
    // deleted first.
    if (!IsHttpScheme(url)) {
        result_.transportError = true;
        result_.errorMessage = QStringLiteral("Unknown Protocol");
        QTimer::singleShot(0, this, [this] { deliver(result_); });
        return;
    }

    manager_ = new QNetworkAccessManager(this);
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(0);   // our own watchdog tells connect from read time-outs
    if (!settings_.userAgent.isEmpty())
        request.setRawHeader("User-Agent", settings_.userAgent);
    if (!settings_.accept.isEmpty())
        request.setRawHeader("Accept", settings_.accept);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(UpdateTlsConfiguration(settings_.trustFolder));

    if (settings_.method == "HEAD")
        reply_ = manager_->head(request);
    else
        reply_ = manager_->get(request);
    reply_->setReadBufferSize(256 * 1024);

    // The request is out once the connection (and TLS) stands; from then on
    // the read time-out measures silence.
    connect(reply_, &QNetworkReply::requestSent, this, [this] {
        connected_ = true;
        if (!headSeen_)
            watchdog_.start(settings_.firstByteTimeoutMs);
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpExchange::onHeadReceived);
    connect(reply_, &QNetworkReply::readyRead, this, &HttpExchange::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &HttpExchange::onFinished);
    // This first interval covers lookup, TCP and TLS until requestSent switches it; a total
    // time-out of 0 or less starts no deadline.
    watchdog_.start(settings_.connectTimeoutMs);
    if (settings_.totalTimeoutMs > 0)
        deadline_.start(settings_.totalTimeoutMs);
}

HttpExchange::~HttpExchange()
{
    // Clearing done_ and disconnecting before the abort keeps its finished signal from reaching
    // onFinished, so a deleted exchange never calls back.
    done_ = nullptr;
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
    }
}

void HttpExchange::onHeadReceived()
{
    if (!reply_ || headSeen_)
        return;
    const QVariant code = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Until a status code is present this does nothing; after the first head it returns at once,
    // so status, phrase and Location are taken only once.
    if (!code.isValid())
        return;
    headSeen_ = true;
    connected_ = true;
    watchdog_.start(settings_.readTimeoutMs);
    result_.statusCode = code.toInt();
    result_.reasonPhrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    result_.location = reply_->rawHeader("Location");
    // A body announced larger than the cap is not even begun.
    bool known = false;
    const qint64 announced = reply_->rawHeader("Content-Length").toLongLong(&known);
    // Only a 2xx body is kept, so only its announced length is checked up front: Content-Length
    // 20000000 against the default cap of 16777216 stops the exchange before any body arrives.
    if (known && announced > settings_.maxBodyBytes && result_.statusCode >= 200 && result_.statusCode < 300)
        stop(QStringLiteral("Answer of %1 bytes is larger than %2 bytes").arg(announced).arg(settings_.maxBodyBytes));
}

void HttpExchange::onReadyRead()
{
    if (!reply_ || !stopReason_.isEmpty())
        return;
    onHeadReceived();
    watchdog_.start(settings_.readTimeoutMs);
    const QByteArray chunk = reply_->readAll();
    // Every byte counts toward the cap, including the discarded bodies of non-2xx answers.
    received_ += chunk.size();
    if (received_ > settings_.maxBodyBytes) {
        stop(QStringLiteral("Answer larger than %1 bytes").arg(settings_.maxBodyBytes));
        return;
    }
    const bool keep = result_.statusCode >= 200 && result_.statusCode < 300;
    if (!keep)
        return;   // bodies of other answers are read and discarded
    if (settings_.bodySink) {
        const QString error = settings_.bodySink(chunk);
        if (!error.isEmpty())
            stop(error);
    } else {
        result_.body += chunk;
    }
}

void HttpExchange::onTimeout()
{
    if (!connected_)
        stop(QStringLiteral("Connect timed out."));
    else
        stop(headSeen_ ? QStringLiteral("Read timed out.") : QStringLiteral("First byte timed out."));
}

void HttpExchange::stop(const QString& reason)
{
    if (stopReason_.isEmpty())
        stopReason_ = reason;
    if (reply_)
        reply_->abort();   // finished follows
}

void HttpExchange::onFinished()
{
    if (!reply_)
        return;
    watchdog_.stop();
    deadline_.stop();
    // After an abort nothing more is consumed; otherwise bytes still buffered are read, and the
    // head is checked again in case no metaDataChanged carried a status.
    if (stopReason_.isEmpty())
        onReadyRead();   // the last bytes
    onHeadReceived();

    HttpExchangeResult result = result_;
    const QNetworkReply::NetworkError error = reply_->error();
    // Order matters: the stop reason wins, then a missing head, then connection- and proxy-level
    // errors, which Qt numbers below ContentAccessDenied. An HTTP status such as 404 is no
    // transport error; the status code carries it.
    if (!stopReason_.isEmpty()) {
        result.transportError = true;
        result.errorMessage = stopReason_;
    } else if (result.statusCode == 0) {
        result.transportError = true;
        result.errorMessage = reply_->errorString();
    } else if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        // Connection-level errors after the head: the body is incomplete.
        result.transportError = true;
        result.errorMessage = reply_->errorString();
    }
    reply_->disconnect(this);
    reply_->deleteLater();
    reply_ = nullptr;
    deliver(std::move(result));
}

void HttpExchange::deliver(HttpExchangeResult result)
{
    // std::exchange empties done_ before the call, so done runs at most once.
    if (auto done = std::exchange(done_, nullptr))
        done(result);
}
