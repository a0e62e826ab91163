#include "service/ClientService.h"
#include "service/AliveCheck.h"
#include "service/RequestProtocol.h"

#include <QMetaObject>

ClientService::ClientService(PoolStore& pool, const Clock& clock, const QString& setupPath, Hooks hooks,
                             QObject* parent)
    : QObject(parent),
      pool_(pool),
      clock_(clock),
      hooks_(std::move(hooks)),
      security_(setupPath),
      intake_(state_, clock, RequestIntake::SystemOwnAddresses()),
      fanout_(state_, *this),
      dispatcher_(pool, state_, clock, security_,
                  [this](const QString& reply, const ReplyAddressee& to) { fanout_.sendReply(reply, to); },
                  [this] {
                      if (hooks_.startAliveTimer)
                          hooks_.startAliveTimer();
                  }),
      IdUDPServer(intake_),
      IdIPMCastClient(intake_),
      WebSocketServer(intake_),
      drain_(state_, dispatcher_, pool, clock)
{
    intake_.setOnQueued([this] { recordQueued(); });
    intake_.setClosedRoomCheck([this] { return IsClosedRoom(security_.current()); });
    connect(&WebSocketServer, &WebSocketChannel::connectionCountChanged, this, &ClientService::statusChanged);
    WebSocketServer.setOriginCheck([this](const QString& origin) {
        return WebSocketOriginRefusal(security_.current(), origin);
    });
}

ClientService::~ClientService()
{
    stopListeners();
}

void ClientService::openMulticastReceiver()
{
    listening_ = true;
    IdIPMCastClient.open(QLatin1String(MulticastGroup), MulticastPort);
}

void ClientService::openBroadcastSocket()
{
    listening_ = true;
    IdUDPServer.open(BroadcastPort);
}

void ClientService::startWebSocketServer()
{
    listening_ = true;
    WebSocketServer.listen(WebSocketPort);
}

void ClientService::stopListeners()
{
    listening_ = false;
    WebSocketServer.close();
    IdIPMCastClient.close();
    IdUDPServer.close();
}

void ClientService::recordQueued()
{
    // Coalesced: one pending wake-up at a time, however fast records come.
    if (!hooks_.wakeDrain || wakePosted_.exchange(true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        wakePosted_ = false;
        if (listening_)
            hooks_.wakeDrain();
        emit statusChanged();   // the message may have switched the reply channel
    }, Qt::QueuedConnection);
}

std::chrono::milliseconds ClientService::drainDelay() const
{
    return drain_.delay();
}

std::optional<std::chrono::milliseconds> ClientService::drainTick()
{
    return drain_.drainStep();
}

void ClientService::checkAlive()
{
    CheckAliveClients(state_.aliveStore, pool_, clock_);
}

void ClientService::sendToWebSocketClients(const QByteArray& bytes)
{
    WebSocketServer.sendToAll(bytes);
}

void ClientService::sendMulticast(const QByteArray& bytes)
{
    // Setting up a socket for each reply (create, options, bind, close) cost
    // more than the send itself; the receiver's socket has the same binding.
    if (IdIPMCastClient.canSend())
        IdIPMCastClient.sendToGroup(bytes, QLatin1String(MulticastGroup), MulticastPort);
    else
        SendMulticastDatagram(bytes, QLatin1String(MulticastGroup), MulticastPort);
}

void ClientService::sendBroadcast(const QByteArray& bytes)
{
    IdUDPServer.sendBroadcast(bytes, BroadcastPort);
}

void ClientService::sendToWebSocketPeer(const QByteArray& bytes, const QString& address, uint64_t connection)
{
    WebSocketServer.sendToPeer(bytes, address, connection);
}

void ClientService::sendMulticastTo(const QByteArray& bytes, const QString& address)
{
    // The multicast reply's own socket and port, addressed to one PC.
    SendMulticastDatagram(bytes, address, MulticastPort);
}

void ClientService::sendBroadcastTo(const QByteArray& bytes, const QString& address)
{
    IdUDPServer.sendTo(bytes, address, BroadcastPort);
}
