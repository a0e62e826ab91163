#pragma once

#include "common/ProcessState.h"
#include "console/ServiceStatus.h"
#include "service/ClientService.h"

// What the console's status line shows of the client service: the reply
// channel from the process-wide flags and the connected WebSocket clients.
class ClientServiceStatus final : public ServiceStatus {
public:
    ClientServiceStatus(const ProcessState& state, const ClientService& service) : state_(state), service_(service) {}
    QString replyChannel() const override { return ReplyChannelName(state_.WebSocketMode, state_.MultiCastEnable); }
    int webSocketClientCount() const override { return service_.webSocketClientCount(); }

private:
    const ProcessState& state_;
    const ClientService& service_;
};
