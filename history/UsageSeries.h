#pragma once

#include "history/HistoryRecord.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <vector>

// How many of each pool were in use through a day, derived from the lease
// history: the leases open when the day began, then every lease and
// release of the day. A key or account counts once while it is leased (a
// second lease of it without a release in between changes nothing), and a
// release of a lease the history never saw begin is ignored, so the count
// never drops below what the history knows. Refused queries change nothing.

// Open leases per pool: the room and the masked key or ID of each.
using OpenLeases = QHash<QString, QSet<QString>>;

// `open` after the records, in their order.
OpenLeases ReplayLeases(OpenLeases open, const std::vector<HistoryRecord>& records);

// From `at` on, `inUse` were leased.
struct UsageStep {
    QDateTime at;
    int inUse = 0;
    friend bool operator==(const UsageStep&, const UsageStep&) = default;
};

struct PoolUsage {
    QString pool;
    std::vector<UsageStep> steps;   // the first at the day's start (00:00)
    int peak = 0;
    QDateTime peakAt;               // the first moment the peak was reached
};

// One entry per pool that had a lease open at the day's start or a lease or
// release during the day, by pool name. Records of other days are ignored.
std::vector<PoolUsage> UsageThroughDay(const OpenLeases& openAtStart, const std::vector<HistoryRecord>& day,
                                       QDate date);

// Replays every day file before `date` in the history folder.
OpenLeases OpenLeasesBefore(const QString& folder, QDate date);
