#pragma once

#include "service/SecurityPolicy.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

struct ServiceState;

// A channel a reply can leave through, implemented by each listener over
// its own socket; each send throws PellixError when it fails.
class ReplyChannel {
public:
    virtual ~ReplyChannel() = default;
    // To every PC on the channel: one binary frame to every connection that
    // completed the upgrade; one datagram to the multicast group; one
    // datagram to 255.255.255.255 port 1242.
    virtual void sendReply(const QByteArray& bytes) = 0;
    // To one PC only: one binary frame to the connection `connection`, or
    // to every connection from `address` when it is 0; a datagram to
    // `address` on the channel's port (`connection` unused).
    virtual void sendReplyTo(const QByteArray& bytes, const QString& address, uint64_t connection) = 0;
};

// The fan-out the dispatcher sends its replies through: the channels in
// use (ServiceState) over the listeners themselves.
class ReplyFanout {
public:
    ReplyFanout(const ServiceState& state, ReplyChannel& webSocket, ReplyChannel& multicast, ReplyChannel& broadcast)
        : state_(state), webSocket_(webSocket), multicast_(multicast), broadcast_(broadcast) {}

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
    ReplyChannel& webSocket_;
    ReplyChannel& multicast_;
    ReplyChannel& broadcast_;
};
