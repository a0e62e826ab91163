#pragma once

#include <QString>

// Where the owner's alerts go, from the section "alerts" of cdset.ini, read
// once at start. Without the section (or with an empty URL) nothing is sent.
//
//   [alerts]
//   webhook_url=https://chat.example.com/hooks/T0KEN   (an incoming webhook: HTTP(S) POST of JSON)
//   room=Gangnam                                        (optional: the room's name in each alert)
struct AlertSettings {
    // As written; it often carries the hook's secret token, so no log line
    // ever shows more of it than scheme://host.
    QString webhookUrl;
    // The room's name in each alert: "room" as written, else the chain's
    // room from the section "pool", else empty (the sender fills in the host name).
    QString room;
};

AlertSettings ReadAlertSettings(const QString& setupPath);
