#pragma once

#include "console/ServiceStatus.h"
#include "service/ClientService.h"

// What the console's status line shows of the client service: the reply
// channel from the service's channel flags, the connected WebSocket
// clients, and the room's security as the service applies it, with a
// warning when the pool file can be read by other users of this machine.
class ClientServiceStatus final : public ServiceStatus {
public:
    ClientServiceStatus(ClientService& service, QString listPath)
        : service_(service), listPath_(std::move(listPath)) {}
    QString replyChannel() const override
    {
        return ReplyChannelName(service_.state().webSocketMode, service_.state().multicastEnabled);
    }
    int webSocketClientCount() const override { return service_.webSocketClientCount(); }
    SecurityStatus security() const override;

private:
    ClientService& service_;
    QString listPath_;
};
