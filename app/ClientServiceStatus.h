#pragma once

#include "console/ServiceStatus.h"
#include "service/ClientService.h"

// What the console's status line shows of the client service: the reply
// channel from the service's channel flags and the connected WebSocket
// clients.
class ClientServiceStatus final : public ServiceStatus {
public:
    explicit ClientServiceStatus(const ClientService& service) : service_(service) {}
    QString replyChannel() const override
    {
        return ReplyChannelName(service_.state().WebSocketMode, service_.state().MultiCastEnable);
    }
    int webSocketClientCount() const override { return service_.webSocketClientCount(); }

private:
    const ClientService& service_;
};
