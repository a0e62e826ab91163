#include "service/DatagramChannels.h"
#include "common/PellixError.h"
#include "service/RequestIntake.h"
#include "service/RequestProtocol.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QVariant>

namespace {

constexpr auto Shared = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
// Read whole datagrams up to the largest UDP payload, so an oversized one is
// recognised and refused instead of being cut to a different message.
constexpr qint64 ReadLimit = 65536;
// A room of PCs starting at once sends in bursts; a larger kernel buffer
// holds them while the main thread is busy with a request (the system caps
// the size it grants).
constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;

QString PeerText(const QNetworkDatagram& datagram)
{
    bool ok = false;
    const quint32 v4 = datagram.senderAddress().toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : datagram.senderAddress().toString();
}

template <class Accept>
void ReadPending(QUdpSocket& socket, RequestIntake& intake, Channel channel, Accept accept)
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram(ReadLimit);
        if (!datagram.isValid())
            break;
        const QString peer = PeerText(datagram);
        if (datagram.data().size() > MaxDatagramSize)
            intake.rejectOversized(channel, peer, datagram.data().size());
        else
            accept(peer, datagram.data());
    }
}

} // namespace

BroadcastChannel::BroadcastChannel(RequestIntake& intake, QObject* parent)
    : QObject(parent), intake_(intake)
{
    socket_.setProxy(QNetworkProxy::NoProxy);
    connect(&socket_, &QUdpSocket::readyRead, this, &BroadcastChannel::onReadyRead);
}

void BroadcastChannel::open(quint16 port)
{
    if (!socket_.bind(QHostAddress::AnyIPv4, port, Shared))
        throw PellixError(QStringLiteral("IdUDPServer : cannot bind 0.0.0.0:%1: %2").arg(port).arg(socket_.errorString()));
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
}

void BroadcastChannel::close()
{
    socket_.close();
}

void BroadcastChannel::sendBroadcast(const QByteArray& bytes, quint16 port)
{
    if (socket_.state() != QAbstractSocket::BoundState)
        throw PellixError(QStringLiteral("IdUDPServer : not open"));
    if (socket_.writeDatagram(bytes, QHostAddress::Broadcast, port) != bytes.size())
        throw PellixError(QStringLiteral("IdUDPServer : send failed: %1").arg(socket_.errorString()));
}

void BroadcastChannel::sendTo(const QByteArray& bytes, const QString& address, quint16 port)
{
    if (socket_.state() != QAbstractSocket::BoundState)
        throw PellixError(QStringLiteral("IdUDPServer : not open"));
    const QHostAddress target(address);
    if (target.protocol() != QAbstractSocket::IPv4Protocol)
        throw PellixError(QStringLiteral("IdUDPServer : not an IPv4 address: %1").arg(address));
    if (socket_.writeDatagram(bytes, target, port) != bytes.size())
        throw PellixError(QStringLiteral("IdUDPServer : send to %1 failed: %2").arg(address, socket_.errorString()));
}

void BroadcastChannel::sendReply(const QByteArray& bytes)
{
    sendBroadcast(bytes, BroadcastPort);
}

void BroadcastChannel::sendReplyTo(const QByteArray& bytes, const QString& address, uint64_t)
{
    sendTo(bytes, address, BroadcastPort);
}

void BroadcastChannel::onReadyRead()
{
    ReadPending(socket_, intake_, Channel::Broadcast, [this](const QString& peer, const QByteArray& bytes) {
        intake_.acceptDatagram(Channel::Broadcast, peer, bytes);
    });
}

MulticastReceiver::MulticastReceiver(RequestIntake& intake, QObject* parent)
    : QObject(parent), intake_(intake)
{
    socket_.setProxy(QNetworkProxy::NoProxy);
    connect(&socket_, &QUdpSocket::readyRead, this, &MulticastReceiver::onReadyRead);
}

void MulticastReceiver::open(const QString& group, quint16 port)
{
    if (!socket_.bind(QHostAddress::AnyIPv4, port, Shared))
        throw PellixError(QStringLiteral("IdIPMCastClient : cannot bind 0.0.0.0:%1: %2").arg(port).arg(socket_.errorString()));
    socket_.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(ReceiveBufferBytes));
    socket_.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(MulticastTtl));
    socket_.setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(0));
    if (!socket_.joinMulticastGroup(QHostAddress(group)))
        throw PellixError(QStringLiteral("IdIPMCastClient : cannot join %1: %2").arg(group, socket_.errorString()));
}

void MulticastReceiver::close()
{
    socket_.close();
}

bool MulticastReceiver::canSend() const
{
    return socket_.state() == QAbstractSocket::BoundState;
}

void MulticastReceiver::sendToGroup(const QByteArray& bytes, const QString& group, quint16 port)
{
    if (socket_.writeDatagram(bytes, QHostAddress(group), port) != bytes.size())
        throw PellixError(QStringLiteral("IdIPMCastServer : send failed: %1").arg(socket_.errorString()));
}

void MulticastReceiver::sendReply(const QByteArray& bytes)
{
    // Setting up a socket for each reply (create, options, bind, close) cost
    // more than the send itself; this socket has the same binding.
    if (canSend())
        sendToGroup(bytes, QLatin1String(MulticastGroup), MulticastPort);
    else
        SendMulticastDatagram(bytes, QLatin1String(MulticastGroup), MulticastPort);
}

void MulticastReceiver::sendReplyTo(const QByteArray& bytes, const QString& address, uint64_t)
{
    // The multicast reply's own socket and port, addressed to one PC.
    SendMulticastDatagram(bytes, address, MulticastPort);
}

void MulticastReceiver::onReadyRead()
{
    ReadPending(socket_, intake_, Channel::Multicast, [this](const QString& peer, const QByteArray& bytes) {
        intake_.acceptDatagram(Channel::Multicast, peer, bytes);
    });
}

void SendMulticastDatagram(const QByteArray& bytes, const QString& group, quint16 port)
{
    QUdpSocket socket;
    // Without this, every bind asks the system proxy configuration through
    // a helper thread and waits for its answer: a LAN datagram never goes
    // through a proxy, and the reply waits meanwhile.
    socket.setProxy(QNetworkProxy::NoProxy);
    if (!socket.bind(QHostAddress::AnyIPv4, port, Shared))
        throw PellixError(QStringLiteral("IdIPMCastServer : cannot bind 0.0.0.0:%1: %2").arg(port).arg(socket.errorString()));
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(MulticastTtl));
    socket.setSocketOption(QAbstractSocket::MulticastLoopbackOption, QVariant(0));
    if (socket.writeDatagram(bytes, QHostAddress(group), port) != bytes.size())
        throw PellixError(QStringLiteral("IdIPMCastServer : send failed: %1").arg(socket.errorString()));
}
