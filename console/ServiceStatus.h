#pragma once

#include <QString>
#include <QStringList>

// The room's security as the status line shows it.
struct SecurityStatus {
    QString word;           // "secured" or "open"; empty: nothing to show
    QStringList stillOpen;  // what a PC of the room can still do, one sentence each
    // E.g. List.ini readable by other users of this machine: a few words
    // for the line, and a sentence for the tooltip.
    QStringList warnings;
    QStringList warningDetails;
};

// What the status line tells about the client service. The service feeds
// its own implementation; until then the status line names the broadcast
// channel, the one a service starts on, and counts no WebSocket client.
class ServiceStatus {
public:
    virtual ~ServiceStatus() = default;
    // "broadcast", "multicast" or "WebSocket".
    virtual QString replyChannel() const = 0;
    virtual int webSocketClientCount() const = 0;
    // Read for every refresh: cdset.ini and List.ini may change by hand.
    virtual SecurityStatus security() const { return {}; }
};

class IdleServiceStatus final : public ServiceStatus {
public:
    QString replyChannel() const override;
    int webSocketClientCount() const override { return 0; }
};

// The channel replies go out on, from the two channel flags.
QString ReplyChannelName(bool webSocketMode, bool multiCastEnable);
