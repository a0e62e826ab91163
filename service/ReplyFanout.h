#pragma once

#include "service/SecurityPolicy.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

struct ServiceState;

// The sockets a reply can leave through. Implemented over the real sockets
// by the listeners; each send throws PellixError when it fails.
class ReplyChannels {
public:
    virtual ~ReplyChannels() = default;
    // One binary frame to every connection that completed the upgrade.
    virtual void sendToWebSocketClients(const QByteArray& bytes) = 0;
    // One datagram to the multicast group (socket opened for this send only).
    virtual void sendMulticast(const QByteArray& bytes) = 0;
    // One datagram to 255.255.255.255 port 1242 from the broadcast socket.
    virtual void sendBroadcast(const QByteArray& bytes) = 0;

    // The same three, for one PC only: one binary frame to the connection
    // `connection`, or to every connection from `address` when it is 0;
    // the multicast reply's datagram to `address` on the group's port; the
    // broadcast reply's datagram to `address` on the broadcast port.
    virtual void sendToWebSocketPeer(const QByteArray& bytes, const QString& address, uint64_t connection) = 0;
    virtual void sendMulticastTo(const QByteArray& bytes, const QString& address) = 0;
    virtual void sendBroadcastTo(const QByteArray& bytes, const QString& address) = 0;
};

// The fan-out the dispatcher sends its replies through: the channels in
// use (ServiceState) over the sockets (ReplyChannels).
class ReplyFanout {
public:
    ReplyFanout(const ServiceState& state, ReplyChannels& channels) : state_(state), channels_(channels) {}

    // Sends one reply on the channel in use at send time: the WebSocket
    // clients when webSocketMode is set, otherwise the multicast group and
    // then the broadcast address. A failed multicast send stops the
    // broadcast send of the same reply (the error propagates). A reply for
    // the asker alone goes to the asker only: on the channel it asked on
    // when the addressee names it (a datagram asker gets both datagrams),
    // else on the channel in use.
    void send(const QString& text, const ReplyAddressee& to = ReplyAddressee::Everyone());

private:
    const ServiceState& state_;
    ReplyChannels& channels_;
};
