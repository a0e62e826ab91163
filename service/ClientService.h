#pragma once

#include "service/CdkeyDispatcher.h"
#include "service/DatagramChannels.h"
#include "service/RecvDrain.h"
#include "service/ReplyFanout.h"
#include "service/RequestIntake.h"
#include "service/ServiceState.h"
#include "service/WebSocketChannel.h"
#include "settings/SecuritySettings.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <optional>
#include <functional>

class Clock;
class PoolStore;

// The client service as the main window sees it: the three listeners, the
// reply fan-out over them, the dispatcher and the drain's pacing. The window
// keeps the timers and calls drainTick() and checkAlive() from them.
class ClientService : public QObject, private ReplyChannels {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> startAliveTimer;   // aliveTimer_ on, when it is off
        std::function<void()> wakeDrain;         // a record arrived (main thread)
    };

    // setupPath: cdset.ini, whose "security" section is read for every request.
    ClientService(PoolStore& pool, const Clock& clock, const QString& setupPath, Hooks hooks,
                  QObject* parent = nullptr);
    ~ClientService() override;

    // Each throws PellixError when its socket cannot be opened.
    void openMulticastReceiver();
    void openBroadcastSocket();
    void startWebSocketServer();
    // Stops every listener; nothing is queued after this returns.
    void stopListeners();

    // One step of the drain: serves the records owed at one per 5 ms (see
    // RecvDrain). Returns when the next step is due while records wait,
    // nothing when the queue is empty: a record arriving then wakes the
    // drain (Hooks::wakeDrain), so an idle server does not tick. Never throws.
    std::optional<std::chrono::milliseconds> drainTick();
    // How long a record arriving now waits for its tick (zero: none).
    std::chrono::milliseconds drainDelay() const;

    // The body of checkAlive.
    void checkAlive();

    // Sends a reply on the channel in use, to every PC on it or to the asker only.
    ReplyFanout& fanout() { return fanout_; }

    // The room's security settings as the requests see them.
    const SecuritySettings& securitySettings() { return security_.current(); }

    int webSocketClientCount() const { return WebSocketServer.connectionCount(); }

    // The queue, the alive store and the channel flags, for the whole run.
    ServiceState& state() { return state_; }
    const ServiceState& state() const { return state_; }

    RequestIntake& intake() { return intake_; }
    CdkeyDispatcher& dispatcher() { return dispatcher_; }

signals:
    // The reply channel or the number of WebSocket clients may have changed.
    void statusChanged();

private:
    void sendToWebSocketClients(const QByteArray& bytes) override;
    void sendMulticast(const QByteArray& bytes) override;
    void sendBroadcast(const QByteArray& bytes) override;
    void sendToWebSocketPeer(const QByteArray& bytes, const QString& address, uint64_t connection) override;
    void sendMulticastTo(const QByteArray& bytes, const QString& address) override;
    void sendBroadcastTo(const QByteArray& bytes, const QString& address) override;
    void recordQueued();

    ServiceState state_;   // before the channels: it outlives them
    PoolStore& pool_;
    const Clock& clock_;
    Hooks hooks_;
    SecuritySettingsFile security_;
    RequestIntake intake_;
    ReplyFanout fanout_;
    CdkeyDispatcher dispatcher_;
    BroadcastChannel IdUDPServer;
    MulticastReceiver IdIPMCastClient;
    WebSocketChannel WebSocketServer;
    RecvDrain drain_;
    std::atomic<bool> wakePosted_{false};
    std::atomic<bool> listening_{false};
};
