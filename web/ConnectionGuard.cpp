/*
 * Limits and watches incoming TCP connections. admits checks an address against a callback and
 * against total and per-address caps. watch counts a socket in and counts it out when it is
 * destroyed; it aborts the socket after an idle span with no data, or once the bytes received
 * exceed a cap. The peer helpers turn a descriptor into address text, giving IPv4-mapped IPv6
 * addresses in IPv4 form, so one client has one per-address count.
 */
#include "web/ConnectionGuard.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

QString PeerText(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString PeerOfDescriptor(qintptr descriptor)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // When getpeername fails the text is empty, and admits rejects an empty address.
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    return PeerText(QHostAddress(reinterpret_cast<const sockaddr*>(&storage)));
}

void CloseDescriptor(qintptr descriptor) { ::close(int(descriptor)); }

bool ConnectionGuard::admits(const QString& address) const
{
    // An empty address is rejected before the callback is asked.
    return !address.isEmpty() && mayConnect_(address) && total_ < MaxConnections &&
           perAddress_.value(address) < MaxPerAddress;
}

void ConnectionGuard::watch(QTcpSocket* socket, const QString& address)
{
    socket->setProperty("pellixGuarded", true);
    ++total_;
    ++perAddress_[address];
    // The counts drop when the socket is destroyed, and an address's entry is removed at zero, so
    // the map holds only live peers.
    connect(socket, &QObject::destroyed, this, [this, address] {
        --total_;
        if (--perAddress_[address] <= 0)
            perAddress_.remove(address);
    });

    // The timer is a child of the socket and dies with it; every readyRead restarts it, so IdleMs
    // counts from the last arrival.
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(IdleMs);
    connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    idle->start();
    // Bytes that arrived: what is unread now, less what was left unread
    // after the last arrival's handlers (the HTTP server's) had run.
    struct Count {
        qint64 received = 0;
        qint64 leftUnread = 0;
    };
    auto count = std::make_shared<Count>();
    connect(socket, &QTcpSocket::readyRead, socket, [socket, idle, count] {
        idle->start();
        // With 100 bytes left unread after the last handlers and 300 available now, 200 new bytes
        // are counted; the max keeps the count from dropping if less is available than was left.
        count->received += std::max<qint64>(0, socket->bytesAvailable() - count->leftUnread);
        if (count->received > MaxBytes) {
            // The abort is queued so it runs after the current readyRead emission rather than
            // inside it.
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
            return;
        }
        // Queued, so it records what stays unread after the handlers connected directly to this
        // readyRead have taken their share.
        QMetaObject::invokeMethod(socket, [socket, count] { count->leftUnread = socket->bytesAvailable(); },
                                  Qt::QueuedConnection);
    });
}
