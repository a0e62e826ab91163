#pragma once

#include "common/LocalAddresses.h"
#include "service/BurstNote.h"
#include "service/ClientRequest.h"
#include "service/RecvQueue.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class Clock;
struct ServiceState;

// The acceptance steps every listener applies to a message before it is
// queued: own-host filter, channel flags, decoding, parsing into a
// ClientRequest (the only parse of the message), its own duplicate filter,
// push. Runs on the thread of the listeners and the drain, one message at
// a time.
class RequestIntake {
public:
    // The machine's own IPv4 addresses and the one shown in the debug lines;
    // its networks tell a broadcast or network source from a PC's (none
    // given: only the addresses that are such anywhere are recognised).
    struct OwnAddresses {
        std::function<QStringList()> all;
        std::function<QString()> primary;
        std::function<std::vector<LocalIPv4Network>()> networks = {};
    };
    static OwnAddresses SystemOwnAddresses();

    RequestIntake(ServiceState& state, const Clock& clock, OwnAddresses own);

    // Called after every record pushed, so that an idle drain takes it at once.
    void setOnQueued(std::function<void()> onQueued) { onQueued_ = std::move(onQueued); }
    // Called when a message has switched the reply channel (the flags of
    // ServiceState).
    void setOnChannelSwitched(std::function<void()> onSwitched) { onChannelSwitched_ = std::move(onSwitched); }
    // Whether the room is closed now (see IsClosedRoom): there, a datagram
    // from a source on none of our subnets is dropped before anything else.
    // Asked only for such datagrams; unset: the default room.
    void setClosedRoomCheck(std::function<bool()> isClosed) { isClosedRoom_ = std::move(isClosed); }

    // A datagram's bytes (ANSI code page). Returns true when a record was queued.
    bool acceptDatagram(Channel channel, const QString& peer, const QByteArray& bytes);
    // A WebSocket text message (already text) from the connection with the
    // given id (see WebSocketChannel), so that an answer can find it again.
    bool acceptText(const QString& peer, const QString& text, uint64_t connection = 0);

    // A datagram longer than the receive buffer: not served, one line.
    void rejectOversized(Channel channel, const QString& peer, qsizetype size);

private:
    bool accept(Channel channel, const QString& peer, uint64_t connection, const QByteArray* bytes,
                const QString* text);
    bool isOwnAddress(const QString& peer) const;
    bool dropUnaddressable(Channel channel, const QString& peer);
    // True when dropped (closed room); otherwise where the datagram is from.
    bool dropOffSubnet(Channel channel, const QString& peer, RecvQueue::Source& source);
    bool dropSurplus(Channel channel, const QString& peer);
    bool noteCrowded(Channel channel, const QString& peer);   // true: leave out the single message's lines
    void noteSurplus(Channel channel, const QString& peer);
    void switchChannel(Channel channel);
    // True when the key or account query repeats the last one's sender
    // within the window; either way it is the last one from now on.
    bool isDuplicate(const ClientRequest& request);
    bool push(ClientRequest request, RecvQueue::Source source);

    ServiceState& state_;
    const Clock& clock_;
    OwnAddresses own_;
    std::function<void()> onQueued_;
    std::function<void()> onChannelSwitched_;
    std::function<bool()> isClosedRoom_;
    bool dropping_ = false;   // inside a burst that overflows the queue
    BurstNote unaddressable_;
    BurstNote offSubnet_;
    // The duplicate filter: the sender and arrival of the last key or
    // account query.
    QString lastQueryIp_;
    uint32_t lastQueryTick_ = 0;
};
