#include "service/RecvQueue.h"

#include <algorithm>

RecvQueue::Lane RecvQueue::laneOf(const ClientRequest& request, Source source)
{
    if (request.isWebSocket())
        return WebSocketLane;
    return source == Source::OffSubnet ? OffSubnetLane : RoomLane;
}

bool RecvQueue::push(ClientRequest record)
{
    const Push result = enqueue(std::move(record));
    return result == Push::Queued || result == Push::Displaced;
}

RecvQueue::Push RecvQueue::enqueue(ClientRequest record, Source source)
{
    const Lane lane = laneOf(record, source);
    auto sender = senders_.find(record.sender());
    Push queued = Push::Queued;
    if (size_ >= capacity_) {
        // A sender not yet in the queue gets a place, so that no number of
        // senders filling the queue can keep another PC out of it; one of
        // the room within its share takes an off-subnet place.
        const bool newcomer = sender == senders_.end();
        if ((!newcomer && sender->records.size() >= senderShare_) || !makeRoomFor(lane, newcomer))
            return Push::Full;
        sender = senders_.find(record.sender());   // the place may have been its own
        queued = Push::Displaced;
    } else if (sender != senders_.end() && sender->records.size() >= senderShare_) {
        return Push::ShareFull;
    }
    if (sender == senders_.end()) {
        sender = senders_.insert(record.sender(), Sender{});
        turns_[lane].push_back(record.sender());
    }
    sender->records.push_back(Record{std::move(record), lane});
    multiHolders_ += sender->records.size() == 2;
    offSubnetRecords_ += lane == OffSubnetLane;
    ++size_;
    return queued;
}

bool RecvQueue::makeRoomFor(Lane lane, bool newcomer)
{
    if (lane != OffSubnetLane && offSubnetRecords_ > 0) {
        dropNewest(largestHolder(true));
        return true;
    }
    if (!newcomer)
        return false;
    // Under a flood of single records nobody holds two: no need to look.
    const SenderIt largest = multiHolders_ > 0 ? largestHolder(lane == OffSubnetLane) : senders_.end();
    if (largest != senders_.end() && largest->records.size() >= 2) {
        dropNewest(largest);
        return true;
    }
    // Every place is a single record: WebSocket, whose address cannot be
    // forged, still comes in, in place of the datagram sender queued last.
    if (lane == WebSocketLane && !turns_[RoomLane].empty()) {
        dropNewest(senders_.find(turns_[RoomLane].back()));
        return true;
    }
    return false;
}

RecvQueue::SenderIt RecvQueue::largestHolder(bool offSubnetOnly)
{
    // Ties go by address, so the choice does not depend on the table's order.
    auto largest = senders_.end();
    for (auto it = senders_.begin(); it != senders_.end(); ++it) {
        if (offSubnetOnly && it->records.back().lane != OffSubnetLane)
            continue;
        if (largest == senders_.end() || it->records.size() > largest->records.size()
            || (it->records.size() == largest->records.size() && it.key() < largest.key()))
            largest = it;
    }
    return largest;
}

void RecvQueue::dropNewest(SenderIt sender)
{
    offSubnetRecords_ -= sender->records.back().lane == OffSubnetLane;
    --size_;
    if (sender->records.size() > 1) {
        multiHolders_ -= sender->records.size() == 2;
        sender->records.pop_back();   // not its first: its turn stays as it was
        return;
    }
    std::deque<QString>& turns = turns_[sender->records.front().lane];
    turns.erase(std::find(turns.begin(), turns.end(), sender.key()));
    senders_.erase(sender);
}

bool RecvQueue::holdsShare(const QString& peer) const
{
    const auto it = senders_.find(peer);
    return it != senders_.end() && it->records.size() >= senderShare_;
}

bool RecvQueue::startDropping(const QString& peer)
{
    const auto it = senders_.find(peer);
    if (it == senders_.end() || it->dropping)
        return false;
    it->dropping = true;
    return true;
}

bool RecvQueue::startCrowdedBurst()
{
    if (!isCrowded() || crowdedNoted_)
        return false;
    crowdedNoted_ = true;
    return true;
}

std::optional<ClientRequest> RecvQueue::pop()
{
    if (size_ == 0)
        return std::nullopt;
    Lane lane = OffSubnetLane;
    if (!turns_[RoomLane].empty() || !turns_[WebSocketLane].empty()) {
        lane = turns_[RoomLane].empty()        ? WebSocketLane
               : turns_[WebSocketLane].empty() ? RoomLane
                                               : Lane(1 - lastLane_);
        lastLane_ = lane;
    }
    const QString peer = turns_[lane].front();
    turns_[lane].pop_front();
    const auto sender = senders_.find(peer);
    Record record = std::move(sender->records.front());
    multiHolders_ -= sender->records.size() == 2;
    sender->records.pop_front();
    --size_;
    offSubnetRecords_ -= record.lane == OffSubnetLane;
    if (sender->records.empty())
        senders_.erase(sender);
    else
        turns_[sender->records.front().lane].push_back(peer);
    if (size_ == 0)
        crowdedNoted_ = false;
    return std::move(record.request);
}
