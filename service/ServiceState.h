#pragma once

#include "service/AliveCheck.h"
#include "service/RecvQueue.h"

// The client service's state for the whole run: the receive queue, the
// alive store and the channel flags. Created before any channel opens and
// destroyed after they have closed; only the thread of the listeners
// touches it.
struct ServiceState {
    RecvQueue recvQueue;
    AliveStamps aliveStore;   // the tick of each client's last "alive"

    bool multicastEnabled = false;
    bool webSocketMode = false;
};
