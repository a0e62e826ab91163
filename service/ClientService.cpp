/*
 * Builds and wires the client service's parts. Requests flow from the listeners into the intake,
 * which wakes the drain. The drain hands each request to the dispatcher, whose replies go through
 * the fan-out to the channels. Members are constructed in declaration order, so state_ and
 * security_ exist before anything that refers to them.
 */
#include "service/ClientService.h"
#include "service/AliveCheck.h"
#include "service/RequestProtocol.h"

#include <QMetaObject>
#include <functional>

ClientService::ClientService(PoolStore& pool, const Clock& clock, const QString& setupPath, QObject* parent)
    : QObject(parent),
      security_(setupPath),
      intake_(state_, clock, RequestIntake::SystemOwnAddresses()),
      broadcastChannel_(intake_),
      multicastChannel_(intake_),
      webSocketChannel_(intake_),
      fanout_(state_, webSocketChannel_, multicastChannel_, broadcastChannel_),
      dispatcher_(pool, state_, clock, security_, std::bind_front(&ReplyFanout::send, &fanout_),
                  std::bind_front(&AliveWatch::noteStamped, &alive_)),
      drain_(state_, dispatcher_, pool, clock),
      alive_(state_.aliveStore, pool, clock)
{
    // Straight from the intake to the drain and from the dispatcher to the
    // fan-out: nothing of this class runs on a request's way.
    intake_.setOnQueued(std::bind_front(&RequestDrain::wake, &drain_));
    intake_.setOnChannelSwitched([this] { postStatusChanged(); });
    intake_.setClosedRoomCheck([this] { return IsClosedRoom(security_.current()); });
    connect(&webSocketChannel_, &WebSocketChannel::connectionCountChanged, this, &ClientService::statusChanged);
    webSocketChannel_.setOriginCheck([this](const QString& origin) {
        return WebSocketOriginRefusal(security_.current(), origin);
    });
}

ClientService::~ClientService()
{
    stopListeners();
}

void ClientService::openMulticastReceiver()
{
    multicastChannel_.open(QLatin1String(MulticastGroup), MulticastPort);
}

void ClientService::openBroadcastSocket()
{
    broadcastChannel_.open(BroadcastPort);
}

void ClientService::startWebSocketChannel()
{
    webSocketChannel_.listen(WebSocketPort);
}

void ClientService::stopListeners()
{
    // The alive timer stops first, so no check runs against the pool while the channels close.
    alive_.stop();
    webSocketChannel_.close();
    multicastChannel_.close();
    broadcastChannel_.close();
}

void ClientService::serveQueuedAndStop(std::chrono::milliseconds deadline)
{
    // The queue is drained first, while the listeners are still bound but unread, and only then
    // are they closed.
    drain_.serveRemainingAndStop(deadline);
    stopListeners();
}

void ClientService::postStatusChanged()
{
    // Once per turn of the event loop however fast the channel switches.
    if (statusPosted_)
        return;
    statusPosted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before emitting, so a channel switch caused by a slot of statusChanged posts a
        // fresh notice.
        statusPosted_ = false;
        emit statusChanged();
    }, Qt::QueuedConnection);
}
