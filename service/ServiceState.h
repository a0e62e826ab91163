#pragma once

#include "common/IniFile.h"
#include "service/RecvQueue.h"

#include <QString>
#include <atomic>
#include <cstdint>

// The client service's state for the whole run: the receive queue, the
// alive store, the channel flags and the duplicate filter. Created before
// any channel opens and destroyed after they have closed.
struct ServiceState {
    RecvQueue recvQueue;
    IniFile AliveStore;    // in memory only: section per client IP, "alivetime"

    std::atomic<bool> MultiCastEnable{false};
    std::atomic<bool> WebSocketMode{false};

    // Duplicate filter, guarded by recvQueue.mutex().
    QString LastQueryIp;
    uint32_t LastQueryTick = 0;
};
