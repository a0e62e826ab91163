#include "web/ConnectionGuard.h"

#include <QTcpSocket>
#include <QTimer>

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
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    return PeerText(QHostAddress(reinterpret_cast<const sockaddr*>(&storage)));
}

void CloseDescriptor(qintptr descriptor) { ::close(int(descriptor)); }

bool ConnectionGuard::admits(const QString& address) const
{
    return !address.isEmpty() && mayConnect_(address) && total_ < MaxConnections &&
           perAddress_.value(address) < MaxPerAddress;
}

void ConnectionGuard::watch(QTcpSocket* socket, const QString& address)
{
    socket->setProperty("pellixGuarded", true);
    socket->setReadBufferSize(ReadChunkBytes);
    ++total_;
    ++perAddress_[address];
    connect(socket, &QObject::destroyed, this, [this, address] {
        --total_;
        if (--perAddress_[address] <= 0)
            perAddress_.remove(address);
    });

    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(IdleMs);
    connect(idle, &QTimer::timeout, socket, &QTcpSocket::abort);
    idle->start();
    // Connected before the HTTP server's own handler: this one sees the
    // bytes first, which the server then reads in full.
    auto received = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::readyRead, socket, [socket, idle, received] {
        idle->start();
        *received += socket->bytesAvailable();
        if (*received > MaxBytes)
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
    });
}
