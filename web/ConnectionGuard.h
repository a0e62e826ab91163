#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <type_traits>

// The web console's bounds per connection, set on each socket before the
// HTTP server reads from it:
// - an address that may not use the console is closed at accept;
// - at most MaxPerAddress connections per address and MaxConnections in all
//   (more are closed at accept);
// - a connection that has sent MaxBytes is closed (requests are a form or a
//   page load; this bounds what one peer makes the server hold, headers and
//   body included);
// - a connection silent for IdleMs is closed.
class ConnectionGuard : public QObject {
public:
    static constexpr int MaxPerAddress = 8;
    static constexpr int MaxConnections = 64;
    static constexpr qint64 MaxBytes = 256 * 1024;
    static constexpr int IdleMs = 30 * 1000;

    using MayConnect = std::function<bool(const QString& address)>;
    explicit ConnectionGuard(MayConnect mayConnect, QObject* parent = nullptr)
        : QObject(parent), mayConnect_(std::move(mayConnect)) {}

    // Whether a connection from `address` may be accepted now.
    bool admits(const QString& address) const;
    // Counts the socket against its address until it is destroyed and sets
    // its byte and idle bounds.
    void watch(QTcpSocket* socket, const QString& address);

    int connectionCount() const { return total_; }

private:
    MayConnect mayConnect_;
    QHash<QString, int> perAddress_;
    int total_ = 0;
};

// An IPv4 address as dotted text (also when it came as ::ffff:a.b.c.d),
// any other as Qt writes it.
QString PeerText(const QHostAddress& address);
// The peer of a connected socket descriptor.
QString PeerOfDescriptor(qintptr descriptor);

// A listening server (QTcpServer or QSslServer) whose new sockets the
// guard bounds before the HTTP server sees them.
template <class Base>
class GuardedServer : public Base {
public:
    GuardedServer(ConnectionGuard& guard, QObject* parent) : Base(parent), guard_(guard) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    ConnectionGuard& guard_;
};

void CloseDescriptor(qintptr descriptor);

template <class Base>
void GuardedServer<Base>::incomingConnection(qintptr descriptor)
{
    const QString peer = PeerOfDescriptor(descriptor);
    if (!guard_.admits(peer)) {
        CloseDescriptor(descriptor);
        return;
    }
    if constexpr (std::is_same_v<Base, QTcpServer>) {
        // As QTcpServer does, with the guard on the socket before the HTTP
        // server, which takes it at once, connects to it.
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            CloseDescriptor(descriptor);
            return;
        }
        guard_.watch(socket, peer);
        this->addPendingConnection(socket);
    } else {
        // A TLS server hands the socket on after its handshake: the guard
        // comes first anyway.
        Base::incomingConnection(descriptor);
        for (QTcpSocket* socket : this->template findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly))
            if (!socket->property("pellixGuarded").isValid())
                guard_.watch(socket, peer);
    }
}
