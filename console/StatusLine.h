#pragma once

#include "console/ConsoleContext.h"
#include "pool/PoolStore.h"

#include <QMap>
#include <QObject>
#include <functional>
#include <QString>
#include <QTimer>

class ServiceStatus;
struct SecurityStatus;

// Counts of the rows on the showing page.
struct RowCounts {
    int free = 0;
    int leased = 0;
    int heldBack = 0;
};

// The line under the pages: free / leased / held-back counts of the section
// shown, the reply channel and the number of WebSocket clients, and the
// state of a shared pool (the database away, or there); beside it the
// room's security in a word, with what is still open as its tooltip and a
// warning the pool store gives about itself (List.ini readable by others).
class StatusLine : public QObject {
    Q_OBJECT
public:
    StatusLine(ConsoleContext& context, const ServiceStatus& service, QObject* parent = nullptr);

    void setServiceStatus(const ServiceStatus& service) { service_ = &service; }
    // Today's refused queries per pool, shown after the counts.
    void setRefusalCounts(std::function<QMap<QString, int>()> counts) { refusals_ = std::move(counts); }

    // Counts of the view on the page that is showing.
    RowCounts currentCounts() const;

    // Rebuilds the text; called after every fill, check change, page change
    // and whenever the service reports a change.
    void refresh();

    static QString format(const QString& page, const RowCounts& counts, const QString& channel, int clients);
    // "오늘 거절: Steam 3 · Diablo2 1", the most first; empty for none. Games
    // the room has no pool for are one "알 수 없는 게임" count.
    static QString formatRefusals(const QMap<QString, int>& counts);

    // The security word's text and tooltip.
    static QString formatSecurity(const SecurityStatus& security);
    static QString securityTooltip(const SecurityStatus& security);

    // How often the security word looks at the files again: they can change
    // by hand while nothing else happens.
    static constexpr int SecurityRefreshMs = 2000;

private:
    void refreshSecurity();
    void showSecurity(const StoreStatus& store);

    ConsoleContext& context_;
    const ServiceStatus* service_;
    QTimer securityTimer_;
    std::function<QMap<QString, int>()> refusals_;
};
