/*
 * Posts one JSON body per call through a QNetworkAccessManager owned by this object. It reads and
 * discards the answer up to a byte limit, then turns the HTTP status or network error into an
 * Outcome for the caller's callback. urlProblem() and whereOf() are static, so settings can be
 * checked and logged before a sender exists. Log text stays limited to scheme, host and port.
 */
#include "alerts/WebhookSender.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

WebhookSender::WebhookSender(QUrl url, QObject* parent)
    : QObject(parent), url_(std::move(url)), network_(new QNetworkAccessManager(this))
{
}

QString WebhookSender::urlProblem(const QUrl& url)
{
    if (!url.isValid())
        return QStringLiteral("is not a URL");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QStringLiteral("is not an http or https URL");
    if (url.host().isEmpty())
        return QStringLiteral("names no host");
    return {};
}

QString WebhookSender::whereOf(const QUrl& url)
{
    QString where = url.scheme().toLower() + QStringLiteral("://") + url.host();
    // port() is -1 when the URL names none, so default ports are left out of the log line.
    if (url.port() != -1)
        where += QLatin1Char(':') + QString::number(url.port());
    return where;
}

void WebhookSender::post(const QByteArray& body, std::function<void(const Outcome&)> done)
{
    QNetworkRequest request(url_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The transfer timeout ends an attempt that sees no data for 10 s, which gives a network error
    // and a retry.
    request.setTransferTimeout(TimeoutMs);
    // A hook that sends the alert elsewhere is not followed: the body would
    // go to a host the owner never named.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network_->post(request, body);
    // The byte count is shared between readyRead calls; the data itself is discarded.
    auto read = std::make_shared<qint64>(0);
    connect(reply, &QIODevice::readyRead, reply, [reply, read] {
        *read += reply->readAll().size();
        if (*read > MaxAnswerBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
        // Deferred, so the reply stays readable for the rest of this handler.
        reply->deleteLater();
        Outcome outcome;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Any HTTP answer decides by its status. Only 2xx counts as delivered, so an unfollowed
        // 3xx or a 4xx other than 408 or 429 is given up.
        if (status.isValid()) {
            const int code = status.toInt();
            outcome.what = QStringLiteral("HTTP %1").arg(code);
            outcome.delivered = code >= 200 && code < 300;
            outcome.retryable = code == 408 || code == 429 || code >= 500;
        } else {
            // errorString() names the whole URL: the error's name only.
            const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
            outcome.what = name ? QString::fromLatin1(name) : QStringLiteral("network error %1").arg(int(reply->error()));
            // Every network error except an unknown protocol is retried: refused connections,
            // timeouts, DNS failures.
            outcome.retryable = reply->error() != QNetworkReply::ProtocolUnknownError;
        }
        done(outcome);
    });
}
