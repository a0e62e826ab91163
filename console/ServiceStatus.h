#pragma once

#include <QString>

struct ProcessState;

// What the status line tells about the client service. The service feeds
// its own implementation; until then the reply channel is read from the
// process-wide flags and no WebSocket client is counted.
class ServiceStatus {
public:
    virtual ~ServiceStatus() = default;
    // "broadcast", "multicast" or "WebSocket".
    virtual QString replyChannel() const = 0;
    virtual int webSocketClientCount() const = 0;
};

class ProcessStateServiceStatus final : public ServiceStatus {
public:
    explicit ProcessStateServiceStatus(const ProcessState& state) : state_(state) {}
    QString replyChannel() const override;
    int webSocketClientCount() const override { return 0; }

private:
    const ProcessState& state_;
};

// The channel replies go out on, from the two channel flags.
QString ReplyChannelName(bool webSocketMode, bool multiCastEnable);
