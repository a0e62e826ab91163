#pragma once

#include "console/ServiceStatus.h"
#include "service/ClientService.h"

// What the console's status line shows of the client service: the reply
// channel from the service's channel flags, the connected WebSocket
// clients, and the room's security as the service applies it. (Warnings
// about the pool's own file come from the pool store's status.)
class ClientServiceStatus final : public ServiceStatus {
public:
    explicit ClientServiceStatus(ClientService& service) : service_(service) {}
    QString replyChannel() const override
    {
        return ReplyChannelName(service_.state().webSocketMode, service_.state().multicastEnabled);
    }
    int webSocketClientCount() const override { return service_.webSocketClientCount(); }
    SecurityStatus security() const override;

private:
    ClientService& service_;
};
