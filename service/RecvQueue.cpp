#include "service/RecvQueue.h"

bool RecvQueue::push(TRecvData record)
{
    std::lock_guard lock(mutex_);
    return pushLocked(std::move(record)) == Push::Queued;
}

RecvQueue::Push RecvQueue::pushLocked(TRecvData record)
{
    if (records_.size() >= capacity_)
        return Push::Full;
    auto sender = senders_.find(record.Peer);
    if (sender != senders_.end() && sender->queued >= senderShare_)
        return Push::ShareFull;
    if (sender == senders_.end())
        sender = senders_.insert(record.Peer, Sender{});
    ++sender->queued;
    records_.push_back(std::move(record));
    return Push::Queued;
}

bool RecvQueue::shareFullLocked(const QString& peer) const
{
    const auto it = senders_.find(peer);
    return it != senders_.end() && it->queued >= senderShare_;
}

bool RecvQueue::startDropping(const QString& peer)
{
    const auto it = senders_.find(peer);
    if (it == senders_.end() || it->dropping)
        return false;
    it->dropping = true;
    return true;
}

std::optional<TRecvData> RecvQueue::pop()
{
    std::lock_guard lock(mutex_);
    if (records_.empty())
        return std::nullopt;
    TRecvData record = std::move(records_.front());
    records_.pop_front();
    const auto it = senders_.find(record.Peer);
    if (it != senders_.end() && --it->queued == 0)
        senders_.erase(it);
    return record;
}

size_t RecvQueue::size() const
{
    std::lock_guard lock(mutex_);
    return records_.size();
}
