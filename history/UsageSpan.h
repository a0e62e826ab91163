#pragma once

#include "history/UsageSeries.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <array>
#include <vector>

// A week or a month at a glance, from the day files: for each pool and each
// hour of each day, the most that were in use at any moment of that hour
// and how many queries it turned away, and the peak of the whole span.
// Counting follows UsageSeries (leases open at the span's start, then every
// lease and release); refusals are counted as recorded.

using HourCounts = std::array<int, 24>;

// No figure: an hour still to come today.
inline constexpr int NoFigure = -1;

struct PoolSpan {
    QString pool;
    std::vector<HourCounts> inUse;     // per day of the span, per hour: the most in use
    std::vector<HourCounts> refused;   // per day, per hour: queries turned away
    int peak = 0;
    QDateTime peakAt;                  // the first moment the peak was reached; invalid at 0
    int refusedTotal() const;
    int refusedOn(size_t day) const;
    HourCounts refusedByHour() const;  // summed over the days
};

struct UsageSpan {
    QDate first;                 // oldest day shown
    int days = 0;
    std::vector<bool> recorded;  // per day: the day has a file
    std::vector<PoolSpan> pools; // the most refusals first, then by pool name
    int skippedLines = 0;        // torn or foreign lines left out
    int records = 0;             // records read in the span's files
    QDate dayAt(size_t index) const { return first.addDays(qint64(index)); }
};

// The `days` days up to and including `last`. `now` ends the figures: hours
// after it hold NoFigure. `openAtStart`: the leases open when `first` began
// (OpenLeasesBefore).
UsageSpan SummariseSpan(const QString& folder, QDate last, int days, const QDateTime& now,
                        const OpenLeases& openAtStart);
// The same, replaying the days before the span for the leases open at its start.
UsageSpan SummariseSpan(const QString& folder, QDate last, int days, const QDateTime& now);

// The figures as CSV (the history export's form: RFC 4180, UTF-8 with a
// byte-order mark), one row per pool, day and hour:
// pool,date,hour,in_use,size,refused. `sizes`: leasable entries per pool
// now (missing: empty field). An hour still to come has an empty in_use.
QByteArray UsageSpanCsv(const UsageSpan& span, const QHash<QString, int>& sizes);
