#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP/1.1 request with its own client: no redirects followed (a 3xx
// comes back as it is), no cookies kept, no cache, explicit connect,
// first-byte, inactivity and total time-outs, a cap on the body (checked
// against Content-Length before the body and on every chunk). The building block of the page
// fetch and the downloads.
struct HttpExchangeSettings {
    QByteArray method = "GET";        // "GET" or "HEAD"
    QByteArray userAgent;
    QByteArray accept;                // empty: the client's default
    int connectTimeoutMs = 3000;
    int firstByteTimeoutMs = 3000;    // from the request being out to the answer's head
    int readTimeoutMs = 3000;         // longest silence once the answer has begun
    int totalTimeoutMs = 15000;       // the whole exchange, however it trickles
    qint64 maxBodyBytes = 16ll << 20;
    QString trustFolder;              // see UpdateTlsConfiguration
    // Receives the body of a 2xx answer chunk by chunk instead of keeping it
    // in memory; returns an error text to stop the exchange, or empty.
    std::function<QString(const QByteArray& chunk)> bodySink;
};

struct HttpExchangeResult {
    bool transportError = false;   // no complete answer: resolve, connect, time-out, broken, too large
    QString errorMessage;          // with transportError
    int statusCode = 0;            // 0 when no answer head came
    QByteArray reasonPhrase;
    QByteArray location;           // Location header as sent
    QByteArray body;               // kept only without a bodySink

    bool isSuccess() const { return !transportError && statusCode >= 200 && statusCode < 300; }
    bool isRedirect() const { return !transportError && statusCode >= 300 && statusCode < 400 && statusCode != 304; }
    // "HTTP/1.1 404 Not Found": the status line the error texts quote.
    QString statusLine() const;
};

using HttpExchangeDone = std::function<void(const HttpExchangeResult&)>;

// True for the schemes the update code talks (http and https).
bool IsHttpScheme(const QUrl& url);

class HttpExchange : public QObject {
    Q_OBJECT
public:
    explicit HttpExchange(HttpExchangeSettings settings, QObject* parent = nullptr);
    ~HttpExchange() override;

    // Sends the request; `done` runs once, later, from the event loop.
    // Deleting the exchange (or its parent) first aborts it without calling
    // `done`. One request per exchange.
    void start(const QUrl& url, HttpExchangeDone done);

private:
    void onHeadReceived();
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void stop(const QString& reason);
    void deliver(HttpExchangeResult result);

    HttpExchangeSettings settings_;
    HttpExchangeDone done_;
    QNetworkAccessManager* manager_ = nullptr;
    QPointer<QNetworkReply> reply_;
    QTimer watchdog_;
    QTimer deadline_;
    bool connected_ = false;
    bool headSeen_ = false;
    QString stopReason_;
    HttpExchangeResult result_;
    qint64 received_ = 0;
};
