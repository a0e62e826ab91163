#include "service/WebSocketChannel.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "service/CappedTcpSocket.h"
#include "service/RequestIntake.h"

#include "common/Clock.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString PeerText(const QWebSocket* socket)
{
    bool ok = false;
    const quint32 v4 = socket->peerAddress().toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : socket->peerAddress().toString();
}

uint32_t NowMs()
{
    return SystemClock::instance().tickCount();
}

// The pool export is the only large reply; it is written with "command"
// first (see CdkeyDispatcher::exportPool).
bool IsPoolExport(const QByteArray& bytes)
{
    return bytes.startsWith(R"({"command":"query_cdkey_list",)");
}

} // namespace

WebSocketChannel::WebSocketChannel(RequestIntake& intake, QObject* parent)
    : QObject(parent), intake_(intake), server_(QStringLiteral("Pellix"), QWebSocketServer::NonSecureMode),
      listener_([this](int descriptor, const QString& peer) { onTcpAccepted(descriptor, peer); }),
      gate_([this](int descriptor, const QString& peer) { onHeadReceived(descriptor, peer); },
            [this](const QString& peer, HandshakeGate::Refusal why) { onHandshakeRefused(peer, why); })
{
    server_.setProxy(QNetworkProxy::NoProxy);
    server_.setHandshakeTimeout(HandshakeTimeoutMs);
    connect(&server_, &QWebSocketServer::newConnection, this, [this] {
        while (server_.hasPendingConnections())
            onNewConnection(server_.nextPendingConnection());
    });
    // Direct: the handshake waits for the answer.
    connect(&server_, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* authenticator) {
                if (!originCheck_)
                    return;
                const QString origin = authenticator->origin();
                if (const std::optional<QString> refusal = originCheck_(origin)) {
                    authenticator->setAllowed(false);
                    if (refusals_.startsBurst(QStringLiteral("origin ") + origin, NowMs()))
                        DebugLog(0, *refusal);
                }
            }, Qt::DirectConnection);
}

int WebSocketChannel::socketBudget()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return MaxConnections * 2;
    return int(std::min<rlim_t>(limit.rlim_cur > ReservedDescriptors ? limit.rlim_cur - ReservedDescriptors : 0,
                                rlim_t(MaxConnections * 2)));
}

void WebSocketChannel::onTcpAccepted(int descriptor, const QString& peer)
{
    // The pool file, the log and the datagram replies need descriptors too:
    // connections never take the last of them.
    const int held = int(counted_.size()) + gate_.waitingCount();
    if (held >= socketBudget()) {
        ::close(descriptor);
        if (refusals_.startsBurst(QStringLiteral("budget"), NowMs()))
            DebugLog(0, QStringLiteral("WebSocketServer : %1 connections and handshakes open, the remaining open files "
                                       "are kept for the pool and the log; %2 refused (one line per burst)")
                            .arg(held).arg(peer));
        return;
    }
    if (!perAddress_.tryAdd(peer) && !(reapClosed(peer) && perAddress_.tryAdd(peer))) {
        ::close(descriptor);
        if (refusals_.startsBurst(QStringLiteral("address ") + peer, NowMs()))
            DebugLog(0, QStringLiteral("WebSocketServer : %1 holds %2 connections, further ones refused (one line per burst)")
                            .arg(peer).arg(perAddress_.perAddress()));
        return;
    }
    gate_.admit(descriptor, peer);
}

void WebSocketChannel::onHandshakeRefused(const QString& peer, HandshakeGate::Refusal why)
{
    perAddress_.remove(peer);
    if (why == HandshakeGate::Refusal::HungUp || !refusals_.startsBurst(QStringLiteral("handshake ") + peer, NowMs()))
        return;
    if (why == HandshakeGate::Refusal::TooLong)
        DebugLog(0, QStringLiteral("WebSocketServer : %1 sent a handshake longer than %2 bytes, closed (one line per burst)")
                        .arg(peer).arg(HandshakeGate::MaxHeadBytes));
    else
        DebugLog(0, QStringLiteral("WebSocketServer : %1 did not finish its handshake within %2 ms, closed (one line per "
                                   "burst)")
                        .arg(peer).arg(gate_.timeLimitMs()));
}

void WebSocketChannel::onHeadReceived(int descriptor, const QString& peer)
{
    auto* tcp = new CappedTcpSocket(MaxPendingOutput, this);
    tcp->setProxy(QNetworkProxy::NoProxy);
    if (!tcp->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        perAddress_.remove(peer);
        delete tcp;
        return;
    }
    counted_.insert(tcp, peer);
    // Whichever comes first: the connection ends, or its socket goes (a
    // refused or timed-out handshake, or the upgraded connection deleted).
    connect(tcp, &QTcpSocket::disconnected, this, [this, tcp] { forget(tcp); });
    connect(tcp, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); });
    // Queued: the overflow is noticed inside a write, maybe inside Qt's own
    // reading of the client's frames. With the socket as the context, a
    // socket gone meanwhile takes the call with it.
    connect(tcp, &CappedTcpSocket::outputOverflowed, tcp, [this, tcp, peer] { onOutputOverflowed(tcp, peer); },
            Qt::QueuedConnection);
    server_.handleConnection(tcp);
    // The whole head is here; the server applies its own handshake time-out
    // only to connections it accepted itself, so this one covers a head it
    // is still reading.
    auto* deadline = new QTimer(tcp);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, tcp] {
        for (const QPointer<CappedTcpSocket>& under : std::as_const(sockets_))
            if (under == tcp)
                return;   // upgraded
        tcp->abort();
    });
    deadline->start(HandshakeTimeoutMs);
}

void WebSocketChannel::onOutputOverflowed(CappedTcpSocket* tcp, const QString& peer)
{
    if (refusals_.startsBurst(QStringLiteral("output ") + peer, NowMs()))
        DebugLog(0, QStringLiteral("WebSocketServer : %1 left more than %2 bytes unread, closed (one line per burst)")
                        .arg(peer).arg(MaxPendingOutput));
    tcp->abort();
}

bool WebSocketChannel::reapClosed(const QString& peer)
{
    // A PC that opens and drops connections quickly is ahead of the event
    // loop, which has not yet seen them end: look at the sockets themselves.
    QList<QTcpSocket*> ended;
    for (auto it = counted_.cbegin(); it != counted_.cend(); ++it) {
        if (*it != peer)
            continue;
        auto* tcp = static_cast<QTcpSocket*>(const_cast<QObject*>(it.key()));
        if (PeerHasHungUp(int(tcp->socketDescriptor())))
            ended << tcp;
    }
    for (QTcpSocket* tcp : std::as_const(ended)) {
        tcp->abort();
        forget(tcp);
    }
    const bool handshakesEnded = gate_.reapHungUp(peer);
    return !ended.isEmpty() || handshakesEnded;
}

void WebSocketChannel::forget(QObject* tcpSocket)
{
    const auto it = counted_.find(tcpSocket);
    if (it == counted_.end())
        return;
    perAddress_.remove(*it);
    counted_.erase(it);
}

WebSocketChannel::~WebSocketChannel()
{
    close();
}

void WebSocketChannel::listen(quint16 port)
{
    listener_.listen(port);
}

void WebSocketChannel::close()
{
    listener_.close();
    server_.close();
    gate_.clear();
    // Handshakes under way end too (each abort forgets its socket).
    for (const QObject* pending : counted_.keys())
        static_cast<QTcpSocket*>(const_cast<QObject*>(pending))->abort();
    const QList<QWebSocket*> open = connections_;
    connections_.clear();
    connectionIds_.clear();
    sockets_.clear();
    for (QWebSocket* socket : open) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void WebSocketChannel::sendToAll(const QByteArray& bytes)
{
    // Over a copy: a write that fails ends its connection at once, and the
    // list must not change under the loop (the next client would miss the
    // reply and another get it twice). Ended sockets are deleted later.
    const bool poolExport = IsPoolExport(bytes);
    const QList<QWebSocket*> targets = connections_;
    for (QWebSocket* socket : targets)
        if (socket->state() == QAbstractSocket::ConnectedState) {
            sendTo(socket, bytes, poolExport);
            // Now, not on a later turn of the event loop, where it would
            // wait behind whatever was posted meanwhile (list reloads).
            socket->flush();
        }
}

void WebSocketChannel::sendToPeer(const QByteArray& bytes, const QString& address, uint64_t connection)
{
    const bool poolExport = IsPoolExport(bytes);
    const QList<QWebSocket*> targets = connections_;
    for (QWebSocket* socket : targets) {
        const bool addressed = connection ? connectionIds_.value(socket) == connection : PeerText(socket) == address;
        if (addressed && socket->state() == QAbstractSocket::ConnectedState)
            sendTo(socket, bytes, poolExport);
    }
}

void WebSocketChannel::sendTo(QWebSocket* socket, const QByteArray& bytes, bool poolExport)
{
    CappedTcpSocket* tcp = sockets_.value(socket);
    if (poolExport && tcp && !tcp->tookMarked()) {
        const QString peer = PeerText(socket);
        if (refusals_.startsBurst(QStringLiteral("export ") + peer, NowMs()))
            DebugLog(0, QStringLiteral("WebSocketServer : %1 has not taken the last pool export, not sent again (one line "
                                       "per burst)")
                            .arg(peer));
        return;
    }
    socket->sendBinaryMessage(bytes);
    socket->flush();   // as sendToAll; a stop closes right after the last reply
    if (poolExport && tcp)
        tcp->markWritten();
}

void WebSocketChannel::onNewConnection(QWebSocket* socket)
{
    if (!socket)
        return;
    DebugLog(0, QStringLiteral("ServerOnConnect : %1, %2").arg(PeerText(socket)).arg(socket->peerPort()));
    if (connections_.size() >= MaxConnections) {
        DebugLog(0, QStringLiteral("WebSocketServer : %1 connections open, %2 refused")
                        .arg(connections_.size()).arg(PeerText(socket)));
        socket->abort();
        socket->deleteLater();
        return;
    }
    connections_.append(socket);
    connectionIds_.insert(socket, ++lastConnectionId_);
    // The upgraded connection writes through the socket we made for it.
    for (auto it = counted_.cbegin(); it != counted_.cend(); ++it) {
        auto* tcp = static_cast<CappedTcpSocket*>(const_cast<QObject*>(it.key()));
        if (tcp->peerPort() == socket->peerPort() && *it == PeerText(socket))
            sockets_.insert(socket, tcp);
    }
    emit connectionCountChanged();
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(quint64(MaxFrameSize));
    socket->setMaxAllowedIncomingMessageSize(quint64(MaxMessageSize));

    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(idlePingMs_);
    // Idle pings not answered yet (any data clears it), and pings of ours
    // that wait for their pong: a pong counts only against one of them.
    struct Liveness {
        int missed = 0;
        int awaited = 0;
    };
    auto alive = std::make_shared<Liveness>();
    const auto ping = [socket, alive] {
        ++alive->awaited;
        socket->ping();
    };
    connect(idle, &QTimer::timeout, socket, [socket, idle, alive, ping] {
        if (alive->missed >= MissedPingsToClose) {
            DebugLog(0, QStringLiteral("WebSocketServer : %1 answered no ping for %2 ms, closed")
                            .arg(PeerText(socket)).arg(idle->interval() * (MissedPingsToClose + 1)));
            socket->abort();
            return;
        }
        ++alive->missed;
        ping();
        idle->start();
    });
    idle->start();
    const auto dataFrame = [idle, alive, ping] {
        alive->missed = 0;
        ping();
        idle->start();
    };
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, dataFrame](const QString& text) {
        onTextReceived(socket, text);
        dataFrame();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [dataFrame](const QByteArray&) { dataFrame(); });
    // Our pings carry no payload.
    connect(socket, &QWebSocket::pong, idle, [idle, alive](quint64, const QByteArray& payload) {
        if (alive->awaited <= 0 || !payload.isEmpty())
            return;
        --alive->awaited;
        alive->missed = 0;
        idle->start();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
}

void WebSocketChannel::onTextReceived(QWebSocket* socket, const QString& text)
{
    intake_.acceptText(PeerText(socket), text, connectionIds_.value(socket));
}

void WebSocketChannel::onDisconnected(QWebSocket* socket)
{
    // Protocol faults (bad UTF-8, oversized frames, bad framing) end the
    // connection; say why, so a broken client is easy to find.
    const auto code = socket->closeCode();
    if (code != QWebSocketProtocol::CloseCodeNormal && code != QWebSocketProtocol::CloseCodeGoingAway
        && !socket->closeReason().isEmpty())
        DebugLog(0, QStringLiteral("WebSocketServerTextReceived : %1, closed %2: %3")
                        .arg(PeerText(socket)).arg(int(code)).arg(socket->closeReason()));
    connectionIds_.remove(socket);
    sockets_.remove(socket);
    if (connections_.removeOne(socket))
        emit connectionCountChanged();
    socket->deleteLater();
}
