#include "service/WebSocketChannel.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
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

} // namespace

WebSocketChannel::WebSocketChannel(RequestIntake& intake, QObject* parent)
    : QObject(parent), intake_(intake), server_(QStringLiteral("Pellix"), QWebSocketServer::NonSecureMode),
      listener_([this](int descriptor, const QString& peer) { onTcpAccepted(descriptor, peer); })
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
    if (counted_.size() >= socketBudget()) {
        ::close(descriptor);
        if (refusals_.startsBurst(QStringLiteral("budget"), NowMs()))
            DebugLog(0, QStringLiteral("WebSocketServer : %1 connections and handshakes open, the remaining open files "
                                       "are kept for the pool and the log; %2 refused (one line per burst)")
                            .arg(counted_.size()).arg(peer));
        return;
    }
    if (!perAddress_.tryAdd(peer) && !(reapClosed(peer) && perAddress_.tryAdd(peer))) {
        ::close(descriptor);
        if (refusals_.startsBurst(QStringLiteral("address ") + peer, NowMs()))
            DebugLog(0, QStringLiteral("WebSocketServer : %1 holds %2 connections, further ones refused (one line per burst)")
                            .arg(peer).arg(perAddress_.perAddress()));
        return;
    }
    auto* tcp = new QTcpSocket(this);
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
    server_.handleConnection(tcp);
    // The server applies its handshake time-out only to connections it
    // accepted itself.
    auto* deadline = new QTimer(tcp);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, tcp, peer] {
        for (const QWebSocket* socket : std::as_const(connections_))
            if (socket->peerPort() == tcp->peerPort() && PeerText(socket) == peer)
                return;   // upgraded
        tcp->abort();
    });
    deadline->start(HandshakeTimeoutMs);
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
        // The peer's end (FIN or reset) shows in the connection's state even
        // when unread data lies before it.
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(int(tcp->socketDescriptor()), IPPROTO_TCP, TCP_INFO, &info, &size) != 0
            || info.tcpi_state == TCP_CLOSE_WAIT || info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_LAST_ACK)
            ended << tcp;
    }
    for (QTcpSocket* tcp : std::as_const(ended)) {
        tcp->abort();
        forget(tcp);
    }
    return !ended.isEmpty();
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
    // Handshakes under way end too (each abort forgets its socket).
    for (const QObject* pending : counted_.keys())
        static_cast<QTcpSocket*>(const_cast<QObject*>(pending))->abort();
    const QList<QWebSocket*> open = connections_;
    connections_.clear();
    connectionIds_.clear();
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
    const QList<QWebSocket*> targets = connections_;
    for (QWebSocket* socket : targets)
        if (socket->state() == QAbstractSocket::ConnectedState) {
            socket->sendBinaryMessage(bytes);
            // Now, not on a later turn of the event loop, where it would
            // wait behind whatever was posted meanwhile (list reloads).
            socket->flush();
        }
}

void WebSocketChannel::sendToPeer(const QByteArray& bytes, const QString& address, uint64_t connection)
{
    for (QWebSocket* socket : std::as_const(connections_)) {
        const bool addressed = connection ? connectionIds_.value(socket) == connection : PeerText(socket) == address;
        if (addressed && socket->state() == QAbstractSocket::ConnectedState) {
            socket->sendBinaryMessage(bytes);
            socket->flush();   // as sendToAll; a stop closes right after the last reply
        }
    }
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
    emit connectionCountChanged();
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(quint64(MaxFrameSize));
    socket->setMaxAllowedIncomingMessageSize(quint64(MaxMessageSize));

    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(idlePingMs_);
    // Idle pings not answered yet; any frame or pong from the client clears it.
    auto missed = std::make_shared<int>(0);
    connect(idle, &QTimer::timeout, socket, [socket, idle, missed] {
        if (*missed >= MissedPingsToClose) {
            DebugLog(0, QStringLiteral("WebSocketServer : %1 answered no ping for %2 ms, closed")
                            .arg(PeerText(socket)).arg(idle->interval() * (MissedPingsToClose + 1)));
            socket->abort();
            return;
        }
        ++*missed;
        socket->ping();
        idle->start();
    });
    idle->start();
    const auto dataFrame = [socket, idle, missed] {
        *missed = 0;
        socket->ping();
        idle->start();
    };
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, dataFrame](const QString& text) {
        onTextReceived(socket, text);
        dataFrame();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [dataFrame](const QByteArray&) { dataFrame(); });
    connect(socket, &QWebSocket::pong, idle, [idle, missed](quint64, const QByteArray&) {
        *missed = 0;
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
    if (connections_.removeOne(socket))
        emit connectionCountChanged();
    socket->deleteLater();
}
