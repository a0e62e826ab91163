#include "service/WebSocketChannel.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "service/RequestIntake.h"

#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

QString PeerText(const QWebSocket* socket)
{
    bool ok = false;
    const quint32 v4 = socket->peerAddress().toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : socket->peerAddress().toString();
}

} // namespace

WebSocketChannel::WebSocketChannel(RequestIntake& intake, QObject* parent)
    : QObject(parent), intake_(intake), server_(QStringLiteral("Pellix"), QWebSocketServer::NonSecureMode)
{
    server_.setProxy(QNetworkProxy::NoProxy);
    server_.setHandshakeTimeout(HandshakeTimeoutMs);
    connect(&server_, &QWebSocketServer::newConnection, this, [this] {
        while (server_.hasPendingConnections())
            WebSocketServerOnConnect(server_.nextPendingConnection());
    });
}

WebSocketChannel::~WebSocketChannel()
{
    close();
}

void WebSocketChannel::listen(quint16 port)
{
    if (!server_.listen(QHostAddress::AnyIPv4, port))
        throw PellixError(QStringLiteral("WebSocketServer : cannot listen on port %1: %2").arg(port).arg(server_.errorString()));
    // A reply follows the ping sent after its request in a separate
    // segment; with Nagle on it waits for the client's delayed ACK of the
    // ping (about 40 ms). Accepted connections inherit the option from the
    // listening socket.
    const int on = 1;
    if (::setsockopt(int(server_.socketDescriptor()), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        DebugLog(0, QStringLiteral("WebSocketServer : low delay not set on port %1").arg(port));
}

void WebSocketChannel::close()
{
    server_.close();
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
        if (addressed && socket->state() == QAbstractSocket::ConnectedState)
            socket->sendBinaryMessage(bytes);
    }
}

void WebSocketChannel::WebSocketServerOnConnect(QWebSocket* socket)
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
    idle->setInterval(IdlePingMs);
    connect(idle, &QTimer::timeout, socket, [socket, idle] {
        socket->ping();
        idle->start();
    });
    idle->start();
    const auto dataFrame = [socket, idle] {
        socket->ping();
        idle->start();
    };
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket, dataFrame](const QString& text) {
        WebSocketServerTextReceived(socket, text);
        dataFrame();
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [dataFrame](const QByteArray&) { dataFrame(); });
    connect(socket, &QWebSocket::pong, idle, [idle](quint64, const QByteArray&) { idle->start(); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
}

void WebSocketChannel::WebSocketServerTextReceived(QWebSocket* socket, const QString& aText)
{
    intake_.acceptText(PeerText(socket), aText, connectionIds_.value(socket));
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
