#pragma once

#include <QString>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// One accepted message waiting for the main thread.
struct TRecvData {
    QString Type_;   // "broadcast", "multicast" or "websocket"
    QString Datas;   // the message text
};

// The receive queue shared by the channel handlers and the drain. Bounded:
// a LAN host that floods us must not grow memory without limit.
class RecvQueue {
public:
    static constexpr size_t DefaultCapacity = 4096;
    explicit RecvQueue(size_t capacity = DefaultCapacity) : capacity_(capacity) {}

    // False when the queue is full and the record was dropped.
    bool push(TRecvData record);
    std::optional<TRecvData> pop();
    size_t size() const;
    size_t capacity() const { return capacity_; }

    // The lock that also guards the duplicate filter, so that its test and
    // update and the push are one step per message.
    std::mutex& mutex() const { return mutex_; }
    bool pushLocked(TRecvData record);   // caller holds mutex()

private:
    mutable std::mutex mutex_;
    std::deque<TRecvData> records_;
    size_t capacity_;
};
