#include "service/RecvQueue.h"

int RecvQueue::laneOf(const ClientRequest& request)
{
    return request.isWebSocket() ? 1 : 0;
}

bool RecvQueue::push(ClientRequest record)
{
    std::lock_guard lock(mutex_);
    const Push result = pushLocked(std::move(record));
    return result == Push::Queued || result == Push::Displaced;
}

RecvQueue::Push RecvQueue::pushLocked(ClientRequest record)
{
    auto sender = senders_.find(record.sender());
    Push queued = Push::Queued;
    if (size_ >= capacity_) {
        if (sender != senders_.end())
            return Push::Full;
        // A sender not yet served gets one place (ties go by address, so the
        // choice does not depend on the table's order), so that no number of
        // senders filling the queue can keep another PC out of it.
        auto largest = senders_.end();
        for (auto it = senders_.begin(); it != senders_.end(); ++it)
            if (largest == senders_.end() || it->records.size() > largest->records.size()
                || (it->records.size() == largest->records.size() && it.key() < largest.key()))
                largest = it;
        if (largest == senders_.end() || largest->records.size() < 2)
            return Push::Full;
        largest->records.pop_back();   // not its first: its turn stays as it was
        --size_;
        queued = Push::Displaced;
    } else if (sender != senders_.end() && sender->records.size() >= senderShare_) {
        return Push::ShareFull;
    }
    if (sender == senders_.end()) {
        sender = senders_.insert(record.sender(), Sender{});
        turns_[laneOf(record)].push_back(record.sender());
    }
    sender->records.push_back(std::move(record));
    ++size_;
    return queued;
}

bool RecvQueue::shareFullLocked(const QString& peer) const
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
    if (!crowdedLocked() || crowdedNoted_)
        return false;
    crowdedNoted_ = true;
    return true;
}

std::optional<ClientRequest> RecvQueue::pop()
{
    std::lock_guard lock(mutex_);
    if (size_ == 0)
        return std::nullopt;
    int lane = turns_[0].empty() ? 1 : turns_[1].empty() ? 0 : 1 - lastLane_;
    lastLane_ = lane;
    const QString peer = turns_[lane].front();
    turns_[lane].pop_front();
    const auto sender = senders_.find(peer);
    ClientRequest record = std::move(sender->records.front());
    sender->records.pop_front();
    --size_;
    if (sender->records.empty())
        senders_.erase(sender);
    else
        turns_[laneOf(sender->records.front())].push_back(peer);
    if (size_ == 0)
        crowdedNoted_ = false;
    return record;
}

size_t RecvQueue::size() const
{
    std::lock_guard lock(mutex_);
    return size_;
}
