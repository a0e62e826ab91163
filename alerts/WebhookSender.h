#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;

// One HTTP(S) POST of a JSON body to the owner's incoming webhook,
// asynchronous on the calling thread's event loop. The URL usually carries
// the hook's secret: nothing here says more of it than where().
class WebhookSender : public QObject {
    Q_OBJECT
public:
    static constexpr int TimeoutMs = 10000;
    // What a hook answers is read and thrown away, up to this much.
    static constexpr qint64 MaxAnswerBytes = 64 * 1024;

    struct Outcome {
        bool delivered = false;
        bool retryable = false;   // no answer, a server error or 429: try again later
        QString what;             // "HTTP 503", "ConnectionRefusedError": never the URL
    };

    explicit WebhookSender(QUrl url, QObject* parent = nullptr);

    // Why `url` cannot take alerts (empty when it can): not http or https, or no host.
    static QString urlProblem(const QUrl& url);
    // "scheme://host[:port]" of a URL, for log lines.
    static QString whereOf(const QUrl& url);
    QString where() const { return whereOf(url_); }

    // Posts `body`; `done` runs once on this thread when the hook answered
    // or the attempt failed.
    void post(const QByteArray& body, std::function<void(const Outcome&)> done);

private:
    QUrl url_;
    QNetworkAccessManager* network_ = nullptr;
};
