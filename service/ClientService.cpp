#include "service/ClientService.h"
#include "service/AliveCheck.h"
#include "service/RequestProtocol.h"

#include <QMetaObject>

ClientService::ClientService(PoolStore& pool, const Clock& clock, const QString& setupPath, QObject* parent)
    : QObject(parent),
      security_(setupPath),
      intake_(state_, clock, RequestIntake::SystemOwnAddresses()),
      fanout_(state_, *this),
      dispatcher_(pool, state_, clock, security_,
                  [this](const QString& reply, const ReplyAddressee& to) { fanout_.send(reply, to); },
                  [this] { alive_.noteStamped(); }),
      broadcastChannel_(intake_),
      multicastChannel_(intake_),
      webSocketChannel_(intake_),
      drain_(state_, dispatcher_, pool, clock),
      alive_(state_.aliveStore, pool, clock)
{
    intake_.setOnQueued([this] { recordQueued(); });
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
    alive_.stop();
    webSocketChannel_.close();
    multicastChannel_.close();
    broadcastChannel_.close();
}

void ClientService::serveQueuedAndStop(std::chrono::milliseconds deadline)
{
    drain_.serveRemainingAndStop(deadline);
    stopListeners();
}

void ClientService::recordQueued()
{
    drain_.wake();
    // Once per turn of the event loop however fast records come: the
    // message may have switched the reply channel.
    if (statusPosted_)
        return;
    statusPosted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        statusPosted_ = false;
        emit statusChanged();
    }, Qt::QueuedConnection);
}

void ClientService::sendToWebSocketClients(const QByteArray& bytes)
{
    webSocketChannel_.sendToAll(bytes);
}

void ClientService::sendMulticast(const QByteArray& bytes)
{
    // Setting up a socket for each reply (create, options, bind, close) cost
    // more than the send itself; the receiver's socket has the same binding.
    if (multicastChannel_.canSend())
        multicastChannel_.sendToGroup(bytes, QLatin1String(MulticastGroup), MulticastPort);
    else
        SendMulticastDatagram(bytes, QLatin1String(MulticastGroup), MulticastPort);
}

void ClientService::sendBroadcast(const QByteArray& bytes)
{
    broadcastChannel_.sendBroadcast(bytes, BroadcastPort);
}

void ClientService::sendToWebSocketPeer(const QByteArray& bytes, const QString& address, uint64_t connection)
{
    webSocketChannel_.sendToPeer(bytes, address, connection);
}

void ClientService::sendMulticastTo(const QByteArray& bytes, const QString& address)
{
    // The multicast reply's own socket and port, addressed to one PC.
    SendMulticastDatagram(bytes, address, MulticastPort);
}

void ClientService::sendBroadcastTo(const QByteArray& bytes, const QString& address)
{
    broadcastChannel_.sendTo(bytes, address, BroadcastPort);
}
