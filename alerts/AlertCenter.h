#pragma once

#include "alerts/AlertOutbox.h"
#include "alerts/AlertRules.h"

#include <QObject>
#include <QTimer>

class Clock;
class WebhookSender;
struct AlertSettings;
struct RefusedRequest;

// The owner's alerts: takes the server's news, lets AlertRules decide what
// is worth saying, and posts each alert as a small JSON object
//   {"room": ..., "event": ..., "pool": ..., "text": ..., "time": ...}
// to the webhook, one at a time with AlertOutbox's back-off. Nothing here
// waits: a call queues at most one alert and returns, the POST goes out
// from the event loop. One debug line per failed attempt, per alert given
// up or dropped; a line shows the hook as scheme://host only. Main thread only.
class AlertCenter : public QObject {
    Q_OBJECT
public:
    // Null when the settings name no webhook; one debug line when they name
    // one that cannot take alerts (and null).
    static AlertCenter* fromSettings(const AlertSettings& settings, const Clock& clock, QObject* parent);

    AlertCenter(const QString& webhookUrl, QString room, const Clock& clock, QObject* parent = nullptr);

    // A query turned away: an alert the first time in an hour a pool had
    // nothing free (the store's own absence is its own alert).
    void poolRefused(const RefusedRequest& refusal);
    // The chain's shared store: unreachable for a while, and back.
    void storeAvailabilityChanged(bool available, const QString& word);
    // Why a failover could lose leases (empty: it cannot).
    void replicationRiskChanged(const QString& risk);
    // The server now runs this release, put in place by the installer.
    void updateInstalled(const QString& version);
    // An update was refused; the running release stays.
    void updateRefused(const QString& reason);

    const QString& room() const { return room_; }
    const AlertOutbox& outbox() const { return outbox_; }

private:
    void raise(const QString& event, const QString& pool, const QString& text);
    void sendDue();
    QByteArray bodyOf(const Alert& alert) const;

    const Clock& clock_;
    QString room_;
    AlertRules rules_;
    AlertOutbox outbox_;
    WebhookSender* sender_ = nullptr;
    QTimer sendTimer_;
    QTimer storeHold_;
    bool droppedFull_ = false;    // said once per burst of drops
    bool droppedRate_ = false;
};
