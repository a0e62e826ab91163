#pragma once

#include "service/CdkeyDispatcher.h"
#include "service/DatagramChannels.h"
#include "service/RequestDrain.h"
#include "service/ReplyFanout.h"
#include "service/RequestIntake.h"
#include "service/ServiceState.h"
#include "service/WebSocketChannel.h"
#include "settings/SecuritySettings.h"

#include <QObject>
#include <chrono>
#include <optional>

class Clock;
class PoolStore;

// The client service, running itself on the thread of its listeners: the
// three listeners, the intake, the queue, the drain with its timer
// (RequestDrain), the alive check with its timer (AliveWatch), the
// dispatcher and the reply fan-out. The server only makes it and stops it.
class ClientService : public QObject {
    Q_OBJECT
public:
    // setupPath: cdset.ini, whose "security" section is read for every request.
    ClientService(PoolStore& pool, const Clock& clock, const QString& setupPath, QObject* parent = nullptr);
    ~ClientService() override;

    // Each throws PellixError when its socket cannot be opened.
    void openMulticastReceiver();
    void openBroadcastSocket();
    void startWebSocketChannel();
    // Stops every listener; nothing is queued after this returns.
    void stopListeners();
    // A stop that answers what it has taken in: the requests queued are
    // served (within the deadline) while nothing is read, then every
    // listener stops. Runs on the thread of the listeners, so nothing is
    // queued meanwhile.
    void serveQueuedAndStop(std::chrono::milliseconds deadline);

    // The drain (its timer, wake-up and pace) and the alive check's timer.
    RequestDrain& drain() { return drain_; }
    const AliveWatch& aliveWatch() const { return alive_; }

    // Sends a reply on the channel in use, to every PC on it or to the asker
    // only: the dispatcher's reply sink.
    ReplyFanout& fanout() { return fanout_; }

    // The room's security settings as the requests see them.
    const SecuritySettings& securitySettings() { return security_.current(); }

    int webSocketClientCount() const { return webSocketChannel_.connectionCount(); }

    // The queue, the alive store and the channel flags, for the whole run.
    ServiceState& state() { return state_; }
    const ServiceState& state() const { return state_; }

    RequestIntake& intake() { return intake_; }
    CdkeyDispatcher& dispatcher() { return dispatcher_; }

signals:
    // The reply channel or the number of WebSocket clients may have changed.
    void statusChanged();

private:
    void postStatusChanged();

    ServiceState state_;   // before the channels: it outlives them
    SecuritySettingsFile security_;
    RequestIntake intake_;
    BroadcastChannel broadcastChannel_;
    MulticastReceiver multicastChannel_;
    WebSocketChannel webSocketChannel_;
    ReplyFanout fanout_;   // over the channels above
    CdkeyDispatcher dispatcher_;
    RequestDrain drain_;
    AliveWatch alive_;
    bool statusPosted_ = false;
};
