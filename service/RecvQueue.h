#pragma once

#include "service/ClientRequest.h"

#include <QHash>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

// The receive queue of parsed requests, between the intake and the drain. Bounded
// twice: a LAN host that floods us must not grow memory without limit, and
// one sender may hold only a small share of it, so that a flood from one PC
// does not keep the others waiting behind it.
//
// Senders are served in turn, not first come first served: a flood from
// many (forged) sources holding their shares waits behind one record of
// each other sender, not behind all of the flood. A sender's own records
// keep their order. WebSocket senders, whose address cannot be forged, take
// turns of their own: while both kinds wait, a WebSocket record and a
// datagram record are taken alternately. Datagrams from a source on none of
// the room's subnets (no PC of the room can send them; forged ones) are
// served only while neither of those waits.
//
// When the queue is full, a newcomer (a sender with nothing queued) still
// gets a place, taken from the lowest standing first: a WebSocket or room
// record (a newcomer's, or one more of a sender within its share) takes the
// newest record of the off-subnet sender holding the most; else, for
// newcomers only (and for an off-subnet newcomer, among off-subnet senders
// only) the newest record of a sender holding two or more gives way; a
// WebSocket newcomer last takes the place of the newest datagram sender.
class RecvQueue {
public:
    static constexpr size_t DefaultCapacity = 4096;
    static constexpr size_t DefaultSenderShare = 16;
    // From this many records on the queue is crowded: the lines of single
    // messages are left out until it has drained (see startCrowdedBurst).
    static constexpr size_t CrowdedSize = 256;
    explicit RecvQueue(size_t capacity = DefaultCapacity, size_t senderShare = DefaultSenderShare)
        : capacity_(capacity), senderShare_(senderShare) {}

    // Where a datagram came from: one of the room's subnets, or none of them.
    enum class Source { Room, OffSubnet };

    enum class Push {
        Queued,
        Full,          // the whole queue is full
        ShareFull,     // the sender already holds its share
        Displaced,     // queued, in place of another sender's newest record
    };

    // False when the record was dropped.
    bool push(ClientRequest request);
    // The same, saying why a record was dropped or whose place it took.
    Push enqueue(ClientRequest request, Source source = Source::Room);
    std::optional<ClientRequest> pop();
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    size_t senderShare() const { return senderShare_; }

    // True when the sender holds its whole share.
    bool holdsShare(const QString& peer) const;

    // Marks the sender as dropping; true when it was not yet, that is when
    // a new burst of its surplus begins. The mark lasts until the sender's
    // records have all left the queue.
    bool startDropping(const QString& peer);

    // Whether the queue is crowded now.
    bool isCrowded() const { return size_ >= CrowdedSize; }
    // True once per crowded spell, when the queue is crowded and was not
    // since it last ran empty.
    bool startCrowdedBurst();

private:
    // Datagrams from the room, WebSocket, datagrams from off-subnet sources.
    enum Lane { RoomLane, WebSocketLane, OffSubnetLane, Lanes };
    struct Record {
        ClientRequest request;
        Lane lane;
    };
    struct Sender {
        std::deque<Record> records;
        bool dropping = false;
    };
    using SenderIt = QHash<QString, Sender>::iterator;
    static Lane laneOf(const ClientRequest& request, Source source);
    bool makeRoomFor(Lane lane, bool newcomer);
    SenderIt largestHolder(bool offSubnetOnly);
    void dropNewest(SenderIt sender);

    QHash<QString, Sender> senders_;   // only senders with records in the queue
    std::deque<QString> turns_[Lanes];   // senders by the lane of their first record
    size_t offSubnetRecords_ = 0;
    size_t multiHolders_ = 0;   // senders holding two records or more
    int lastLane_ = 1;
    size_t size_ = 0;
    bool crowdedNoted_ = false;
    size_t capacity_;
    size_t senderShare_;
};
