#pragma once

#include "service/AddressCap.h"
#include "service/BurstNote.h"
#include "service/HandshakeGate.h"
#include "service/ReplyFanout.h"
#include "service/WebSocketListener.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWebSocketServer>
#include <cstdint>
#include <functional>
#include <optional>

class CappedTcpSocket;
class QTcpSocket;
class QWebSocket;
class RequestIntake;

// Text messages in (UTF-8), replies out as one binary frame
// to every connected client. A ping goes to a connection after 6 s without a
// frame from it and after each data frame; binary frames are ignored.
// Incoming frames and messages are capped near the datagram limit, and the
// number of connections is capped, so no client can make the server buffer
// without bound. One address may hold only a few connections (handshakes
// under way included), so one PC cannot take them all; a connection that
// answers no ping for two idle periods is closed. Only data, or a pong while
// a ping of ours waits for one, counts as an answer: a pong nobody asked for
// keeps nothing open. What a client leaves unread is capped
// (MaxPendingOutput, see CappedTcpSocket): past it the connection is closed
// with one line; and the pool export is not sent again to a connection that
// has not taken the last one. A handshake must arrive whole within
// HandshakeGate's byte and time limits before any Qt socket is made for it.
class WebSocketChannel : public QObject, public ReplyChannel {
    Q_OBJECT
public:
    static constexpr qint64 MaxFrameSize = 16384;
    static constexpr qint64 MaxMessageSize = 16384;
    static constexpr int MaxConnections = 1024;
    static constexpr int MaxConnectionsPerAddress = 8;
    static constexpr int IdlePingMs = 6000;
    static constexpr int MissedPingsToClose = 2;
    static constexpr int HandshakeTimeoutMs = HandshakeGate::TimeLimitMs;
    // Replies and pongs a client has not read, in our buffer (the system's
    // send queue comes on top, bounded by the system).
    static constexpr qint64 MaxPendingOutput = 256 * 1024;
    // Open files never given to connections (List.ini, the log, history).
    static constexpr int ReservedDescriptors = 64;

    // The debug line when a handshake's Origin is refused; nothing when it
    // may connect.
    using OriginCheck = std::function<std::optional<QString>(const QString& origin)>;

    WebSocketChannel(RequestIntake& intake, QObject* parent = nullptr);
    void setOriginCheck(OriginCheck check) { originCheck_ = std::move(check); }
    // For connections opened from now on (tests shorten it).
    void setIdlePingMs(int ms) { idlePingMs_ = ms; }
    void setHandshakeTimeLimitMs(int ms) { gate_.setTimeLimitMs(ms); }
    int handshakesWaiting() const { return gate_.waitingCount(); }
    ~WebSocketChannel() override;

    // Throws PellixError when the port cannot be listened on.
    void listen(quint16 port);
    void close();
    void sendToAll(const QByteArray& bytes);
    // One binary frame to the connection with this id (see acceptText), or,
    // when the id is 0, to every connection from `address`.
    void sendToPeer(const QByteArray& bytes, const QString& address, uint64_t connection);
    // A reply: sendToAll, sendToPeer.
    void sendReply(const QByteArray& bytes) override { sendToAll(bytes); }
    void sendReplyTo(const QByteArray& bytes, const QString& address, uint64_t connection) override
    {
        sendToPeer(bytes, address, connection);
    }
    int connectionCount() const { return int(connections_.size()); }
    quint16 serverPort() const { return listener_.port(); }

signals:
    void connectionCountChanged();

private:
    void onNewConnection(QWebSocket* socket);
    void onTextReceived(QWebSocket* socket, const QString& text);
    void onDisconnected(QWebSocket* socket);
    void onTcpAccepted(int descriptor, const QString& peer);
    void onHeadReceived(int descriptor, const QString& peer);
    void onHandshakeRefused(const QString& peer, HandshakeGate::Refusal why);
    void onOutputOverflowed(CappedTcpSocket* tcp, const QString& peer);
    void sendTo(QWebSocket* socket, const QByteArray& bytes, bool poolExport);
    void forget(QObject* tcpSocket);
    bool reapClosed(const QString& peer);   // true when sockets of peer had ended unseen
    static int socketBudget();   // sockets (handshakes included) the open-files limit leaves us

    RequestIntake& intake_;
    QWebSocketServer server_;
    WebSocketListener listener_;
    HandshakeGate gate_;
    AddressCap perAddress_{MaxConnectionsPerAddress};
    QHash<const QObject*, QString> counted_;   // TCP sockets counted in perAddress_
    BurstNote refusals_;
    OriginCheck originCheck_;
    int idlePingMs_ = IdlePingMs;
    QList<QWebSocket*> connections_;
    QHash<const QWebSocket*, uint64_t> connectionIds_;   // never 0, never reused in a run
    QHash<const QWebSocket*, QPointer<CappedTcpSocket>> sockets_;   // the TCP socket under each
    uint64_t lastConnectionId_ = 0;
};
