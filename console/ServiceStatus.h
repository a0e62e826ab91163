#pragma once

#include <QString>

// What the status line tells about the client service. The service feeds
// its own implementation; until then the status line names the broadcast
// channel, the one a service starts on, and counts no WebSocket client.
class ServiceStatus {
public:
    virtual ~ServiceStatus() = default;
    // "broadcast", "multicast" or "WebSocket".
    virtual QString replyChannel() const = 0;
    virtual int webSocketClientCount() const = 0;
};

class IdleServiceStatus final : public ServiceStatus {
public:
    QString replyChannel() const override;
    int webSocketClientCount() const override { return 0; }
};

// The channel replies go out on, from the two channel flags.
QString ReplyChannelName(bool webSocketMode, bool multiCastEnable);
