#include "service/RecvQueue.h"

bool RecvQueue::push(TRecvData record)
{
    std::lock_guard lock(mutex_);
    return pushLocked(std::move(record));
}

bool RecvQueue::pushLocked(TRecvData record)
{
    if (records_.size() >= capacity_)
        return false;
    records_.push_back(std::move(record));
    return true;
}

std::optional<TRecvData> RecvQueue::pop()
{
    std::lock_guard lock(mutex_);
    if (records_.empty())
        return std::nullopt;
    TRecvData record = std::move(records_.front());
    records_.pop_front();
    return record;
}

size_t RecvQueue::size() const
{
    std::lock_guard lock(mutex_);
    return records_.size();
}
