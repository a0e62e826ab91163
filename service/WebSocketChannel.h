#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QWebSocketServer>
#include <cstdint>

class QWebSocket;
class RequestIntake;

// WebSocketServer: text messages in (UTF-8), replies out as one binary frame
// to every connected client. A ping goes to a connection after 6 s without a
// frame from it and after each data frame; binary frames are ignored.
// Incoming frames and messages are capped near the datagram limit, and the
// number of connections is capped, so no client can make the server buffer
// without bound.
class WebSocketChannel : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 MaxFrameSize = 16384;
    static constexpr qint64 MaxMessageSize = 16384;
    static constexpr int MaxConnections = 1024;
    static constexpr int IdlePingMs = 6000;
    static constexpr int HandshakeTimeoutMs = 5000;

    WebSocketChannel(RequestIntake& intake, QObject* parent = nullptr);
    ~WebSocketChannel() override;

    // Throws PellixError when the port cannot be listened on.
    void listen(quint16 port);
    void close();
    void sendToAll(const QByteArray& bytes);
    // One binary frame to the connection with this id (see acceptText), or,
    // when the id is 0, to every connection from `address`.
    void sendToPeer(const QByteArray& bytes, const QString& address, uint64_t connection);
    int connectionCount() const { return int(connections_.size()); }
    quint16 serverPort() const { return server_.serverPort(); }

signals:
    void connectionCountChanged();

private:
    void WebSocketServerOnConnect(QWebSocket* socket);
    void WebSocketServerTextReceived(QWebSocket* socket, const QString& aText);
    void onDisconnected(QWebSocket* socket);

    RequestIntake& intake_;
    QWebSocketServer server_;
    QList<QWebSocket*> connections_;
    QHash<const QWebSocket*, uint64_t> connectionIds_;   // never 0, never reused in a run
    uint64_t lastConnectionId_ = 0;
};
