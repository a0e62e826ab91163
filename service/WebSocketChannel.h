#pragma once

#include "service/AddressCap.h"
#include "service/BurstNote.h"
#include "service/WebSocketListener.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QWebSocketServer>
#include <cstdint>
#include <functional>
#include <optional>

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
// answers no ping for two idle periods is closed.
class WebSocketChannel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxFrameSize = 16384;
    static constexpr qint64 MaxMessageSize = 16384;
    static constexpr int MaxConnections = 1024;
    static constexpr int MaxConnectionsPerAddress = 8;
    static constexpr int IdlePingMs = 6000;
    static constexpr int MissedPingsToClose = 2;
    static constexpr int HandshakeTimeoutMs = 5000;
    // Open files never given to connections (List.ini, the log, history).
    static constexpr int ReservedDescriptors = 64;

    // The debug line when a handshake's Origin is refused; nothing when it
    // may connect.
    using OriginCheck = std::function<std::optional<QString>(const QString& origin)>;

    WebSocketChannel(RequestIntake& intake, QObject* parent = nullptr);
    void setOriginCheck(OriginCheck check) { originCheck_ = std::move(check); }
    // For connections opened from now on (tests shorten it).
    void setIdlePingMs(int ms) { idlePingMs_ = ms; }
    ~WebSocketChannel() override;

    // Throws PellixError when the port cannot be listened on.
    void listen(quint16 port);
    void close();
    void sendToAll(const QByteArray& bytes);
    // One binary frame to the connection with this id (see acceptText), or,
    // when the id is 0, to every connection from `address`.
    void sendToPeer(const QByteArray& bytes, const QString& address, uint64_t connection);
    int connectionCount() const { return int(connections_.size()); }
    quint16 serverPort() const { return listener_.port(); }

signals:
    void connectionCountChanged();

private:
    void onNewConnection(QWebSocket* socket);
    void onTextReceived(QWebSocket* socket, const QString& text);
    void onDisconnected(QWebSocket* socket);
    void onTcpAccepted(int descriptor, const QString& peer);
    void forget(QObject* tcpSocket);
    bool reapClosed(const QString& peer);   // true when sockets of peer had ended unseen
    static int socketBudget();   // sockets (handshakes included) the open-files limit leaves us

    RequestIntake& intake_;
    QWebSocketServer server_;
    WebSocketListener listener_;
    AddressCap perAddress_{MaxConnectionsPerAddress};
    QHash<const QObject*, QString> counted_;   // TCP sockets counted in perAddress_
    BurstNote refusals_;
    OriginCheck originCheck_;
    int idlePingMs_ = IdlePingMs;
    QList<QWebSocket*> connections_;
    QHash<const QWebSocket*, uint64_t> connectionIds_;   // never 0, never reused in a run
    uint64_t lastConnectionId_ = 0;
};
