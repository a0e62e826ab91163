#pragma once

#include "service/AliveCheck.h"
#include "service/RecvQueue.h"

#include <QString>
#include <atomic>
#include <cstdint>

// The client service's state for the whole run: the receive queue, the
// alive store, the channel flags and the duplicate filter. Created before
// any channel opens and destroyed after they have closed.
struct ServiceState {
    RecvQueue recvQueue;
    AliveStamps aliveStore;   // the tick of each client's last "alive"

    std::atomic<bool> multicastEnabled{false};
    std::atomic<bool> webSocketMode{false};

    // Duplicate filter, guarded by recvQueue.mutex().
    QString lastQueryIp;
    uint32_t lastQueryTick = 0;
};
