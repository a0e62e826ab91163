#pragma once

#include "console/ConsoleContext.h"

#include <QObject>
#include <QString>

class ServiceStatus;

// Counts of the rows on the showing page.
struct RowCounts {
    int free = 0;
    int leased = 0;
    int heldBack = 0;
};

// The line under the pages: free / leased / held-back counts of the section
// shown, the reply channel and the number of WebSocket clients.
class StatusLine : public QObject {
    Q_OBJECT
public:
    StatusLine(ConsoleContext& context, const ServiceStatus& service, QObject* parent = nullptr);

    void setServiceStatus(const ServiceStatus& service) { service_ = &service; }

    // Counts of the view on the page that is showing.
    RowCounts currentCounts() const;

    // Rebuilds the text; called after every fill, check change, page change
    // and whenever the service reports a change.
    void refresh();

    static QString format(const QString& page, const RowCounts& counts, const QString& channel, int clients);

private:
    ConsoleContext& context_;
    const ServiceStatus* service_;
};
