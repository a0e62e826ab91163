#pragma once

#include "web/ConsoleSnapshot.h"
#include "web/LoginThrottle.h"
#include "web/ServiceMetrics.h"
#include "web/SessionStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class Clock;
class ConnectionGuard;
class PoolStore;
class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponse;
struct SecuritySettings;
struct WebSettings;

// The web console the server serves itself: the pages (Now, Holders,
// History, Week), the release action, /api/status and /metrics. Only
// admin_hosts may connect (every host while that setting is empty); every
// page and action needs a session opened with the web password, and
// /api/status and /metrics take the session or HTTP Basic with the same
// password. Main thread only.
class WebConsole : public QObject {
public:
    struct Services {
        PoolStore* store = nullptr;
        ConsoleSources sources;
        std::function<const SecuritySettings&()> security;   // cdset.ini's, as of now
        QString cdsetPath;                                    // the password is read anew at each login
        const Clock* clock = nullptr;
    };

    WebConsole(Services services, QObject* parent = nullptr);
    ~WebConsole() override;

    // Listens on the settings' address (every one when empty) and port, with TLS when they
    // name a certificate and key. Returns the port. Throws PellixError when
    // the port cannot be opened or the TLS files cannot be read.
    quint16 listen(const WebSettings& settings);

    ServiceMetrics& metrics() { return metrics_; }

private:
    using Handler = std::function<QHttpServerResponse(const QHttpServerRequest&, const QString& peer)>;
    void addRoute(const char* path, Handler handler);
    void addPage(const char* path, std::function<QHttpServerResponse(const QHttpServerRequest&, const SessionStore::Session&)> page);

    bool mayConnect(const QString& peer) const;
    const SessionStore::Session* sessionOf(const QHttpServerRequest& request, const QString& peer);
    bool basicAuthorised(const QHttpServerRequest& request, const QString& peer);
    QHttpServerResponse finished(QHttpServerResponse response) const;

    QHttpServerResponse login(const QHttpServerRequest& request, const QString& peer);
    QHttpServerResponse release(const QHttpServerRequest& request, const SessionStore::Session& session, const QString& peer);
    QHttpServerResponse machineView(const QHttpServerRequest& request, const QString& peer, bool metrics);

    std::vector<PoolFigure> poolFigures();
    QStringList shownPools();

    Services services_;
    SessionStore sessions_;
    LoginThrottle throttle_;
    ServiceMetrics metrics_;
    bool tls_ = false;
    std::unique_ptr<ConnectionGuard> guard_;   // outlives the server's sockets
    std::unique_ptr<QHttpServer> server_;
};
