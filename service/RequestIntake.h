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
#include <mutex>
#include <vector>

class Clock;
struct ServiceState;

// The acceptance steps every listener applies to a message before it is
// queued for the main thread: own-host filter, channel flags, decoding,
// parsing into a ClientRequest (the only parse of the message), duplicate
// filter, push. Safe to call from any thread; the
// queue's lock guards the duplicate filter and the push together.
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

    // Called after every record pushed (from the listener's thread), so the
    // main thread can drain at once when it is idle.
    void setOnQueued(std::function<void()> onQueued) { onQueued_ = std::move(onQueued); }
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
    void noteSurplus(Channel channel, const QString& peer);   // caller holds the queue's lock
    bool pushWithFilter(ClientRequest request, RecvQueue::Source source);

    ServiceState& state_;
    const Clock& clock_;
    OwnAddresses own_;
    std::function<void()> onQueued_;
    std::function<bool()> isClosedRoom_;
    bool dropping_ = false;   // inside a burst that overflows the queue; guarded by the queue's lock
    std::mutex noteMutex_;
    BurstNote unaddressable_;   // guarded by noteMutex_
    BurstNote offSubnet_;       // guarded by noteMutex_
};
