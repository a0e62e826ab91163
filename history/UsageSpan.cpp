/*
 * Builds the hour-by-hour span summary. SummariseSpan reads each day file in turn and keeps one
 * PoolTrack per pool, with its open leases carried across days. Refusals add to per-hour counts;
 * leases and releases raise each hour's figure to the most open at once. Quiet hours inherit the
 * open count, and hours after `now` get NoFigure. UsageSpanCsv flattens the result into one row
 * per pool, day and hour.
 */
#include "history/UsageSpan.h"
#include "history/HistoryFiles.h"
#include "history/HistoryView.h"

#include <QStringList>
#include <algorithm>
#include <map>

namespace {

// The same identity as UsageSeries uses, so both count leases alike.
QString identity(const HistoryRecord& record)
{
    return record.room + QChar(0x1f) + record.item;
}

// One pool while the span is read.
struct PoolTrack {
    QSet<QString> open;
    PoolSpan span;
    int hourDone = -1;   // the last hour of the current day already carried
};

HourCounts filled(int value)
{
    HourCounts counts;
    counts.fill(value);
    return counts;
}

} // namespace

int PoolSpan::refusedTotal() const
{
    int total = 0;
    for (size_t d = 0; d < refused.size(); ++d)
        total += refusedOn(d);
    return total;
}

// at() throws std::out_of_range for a day past the span.
int PoolSpan::refusedOn(size_t day) const
{
    int total = 0;
    for (const int n : refused.at(day))
        total += n;
    return total;
}

HourCounts PoolSpan::refusedByHour() const
{
    HourCounts sum = filled(0);
    for (const HourCounts& day : refused)
        for (int h = 0; h < 24; ++h)
            sum[size_t(h)] += day[size_t(h)];
    return sum;
}

UsageSpan SummariseSpan(const QString& folder, QDate last, int days, const QDateTime& now,
                        const OpenLeases& openAtStart)
{
    UsageSpan result;
    // Fewer than one day becomes one. E.g. last on the 10th and days = 7 gives first on the 4th.
    result.days = std::max(days, 1);
    result.first = last.addDays(1 - result.days);
    std::map<QString, PoolTrack> pools;   // by name, as the view lists them

    // A pool met first gets zero-filled rows for every day of the span, so indexing by day and
    // hour never runs past the end.
    auto trackOf = [&](const QString& pool) -> PoolTrack& {
        auto [it, added] = pools.try_emplace(pool);
        if (added) {
            it->second.span.pool = pool;
            it->second.span.inUse.assign(size_t(result.days), filled(0));
            it->second.span.refused.assign(size_t(result.days), filled(0));
        }
        return it->second;
    };
    for (auto it = openAtStart.begin(); it != openAtStart.end(); ++it) {
        if (it->isEmpty())
            continue;
        PoolTrack& t = trackOf(it.key());
        t.open = *it;
        t.span.peak = int(t.open.size());
        // Leases open at the span's start set the first peak, dated at the first midnight.
        t.span.peakAt = QDateTime(result.first, QTime(0, 0));
    }

    // The count at `hour` of day `d` is at least what was open when the hour began.
    auto carry = [&](PoolTrack& t, size_t d, int throughHour) {
        // Only hours not yet carried are raised. E.g. hourDone 3 and throughHour 6 raise hours 4
        // to 6 to at least the current open count.
        for (int h = t.hourDone + 1; h <= throughHour; ++h)
            t.span.inUse[d][size_t(h)] = std::max(t.span.inUse[d][size_t(h)], int(t.open.size()));
        t.hourDone = std::max(t.hourDone, throughHour);
    };

    for (int d = 0; d < result.days; ++d) {
        const QDate date = result.dayAt(size_t(d));
        const HistoryDay day = ReadHistoryDay(folder, date);
        result.recorded.push_back(day.found);
        result.skippedLines += day.skippedLines;
        result.records += int(day.records.size());
        // Each day has its own row, so the carry restarts at hour 0; the open sets carry over.
        for (auto& [name, t] : pools)
            t.hourDone = -1;
        for (const HistoryRecord& record : day.records) {
            // Records dated another day are skipped, though they still count in `records` above.
            if (record.time.date() != date)
                continue;
            const int hour = record.time.time().hour();
            PoolTrack& t = trackOf(record.pool);
            if (record.isRefusal()) {
                // A refusal adds its record's count, so one count line can stand for many, and
                // never touches the open set.
                t.span.refused[size_t(d)][size_t(hour)] += record.count;
                continue;
            }
            // Carried before the record is applied, so its hour keeps the count from before the
            // change. E.g. 4 open and a release at 14:20 leave hour 14 at 4.
            carry(t, size_t(d), hour);
            const QString id = identity(record);
            // A repeated lease or a release of an unseen lease changes nothing, matching
            // UsageSeries.
            const bool changed = record.isLease() ? !t.open.contains(id) : t.open.contains(id);
            if (!changed)
                continue;
            if (record.isLease())
                t.open.insert(id);
            else
                t.open.remove(id);
            const int inUse = int(t.open.size());
            int& cell = t.span.inUse[size_t(d)][size_t(hour)];
            cell = std::max(cell, inUse);
            if (inUse > t.span.peak) {
                t.span.peak = inUse;
                t.span.peakAt = record.time;
            }
        }
        // The last hour with a figure: 23 for past days, the current hour today, and -1 for days
        // to come, which makes all 24 hours NoFigure.
        const int lastHour = date < now.date() ? 23 : date == now.date() ? now.time().hour() : -1;
        for (auto& [name, t] : pools) {
            // Run after the day's records, so quiet hours up to lastHour still get the count left
            // open.
            carry(t, size_t(d), lastHour);
            for (int h = lastHour + 1; h < 24; ++h)
                t.span.inUse[size_t(d)][size_t(h)] = NoFigure;
        }
    }
    // The map yields name order; the stable sort by refusals keeps that order among ties.
    for (auto& [name, t] : pools)
        result.pools.push_back(std::move(t.span));
    // The operator's question first: who turned the most away.
    std::stable_sort(result.pools.begin(), result.pools.end(),
                     [](const PoolSpan& a, const PoolSpan& b) { return a.refusedTotal() > b.refusedTotal(); });
    return result;
}

UsageSpan SummariseSpan(const QString& folder, QDate last, int days, const QDateTime& now)
{
    // The day before the span's first day is the last one replayed, using the same clamped day
    // count.
    return SummariseSpan(folder, last, days, now, OpenLeasesBefore(folder, last.addDays(1 - std::max(days, 1))));
}

QByteArray UsageSpanCsv(const UsageSpan& span, const QHash<QString, int>& sizes)
{
    QString text = QStringLiteral("pool,date,hour,in_use,size,refused\r\n");
    for (const PoolSpan& pool : span.pools) {
        const QString name = CsvField(pool.pool) + QLatin1Char(',');
        const auto size = sizes.constFind(pool.pool);
        // A missing or negative size leaves the size field empty.
        const QString sizeText = size == sizes.cend() || *size < 0 ? QString() : QString::number(*size);
        for (size_t d = 0; d < size_t(span.days); ++d) {
            const QString date = span.dayAt(d).toString(Qt::ISODate) + QLatin1Char(',');
            for (size_t h = 0; h < 24; ++h) {
                // Joined, not formatted: a pool name is the client's text.
                const int inUse = pool.inUse[d][h];
                text += name + date + QString::number(h) + QLatin1Char(',')
                    + (inUse == NoFigure ? QString() : QString::number(inUse)) + QLatin1Char(',') + sizeText
                    + QLatin1Char(',') + QString::number(pool.refused[d][h]) + QStringLiteral("\r\n");
            }
        }
    }
    // Rows end in CRLF, and the whole is UTF-8 behind the byte-order mark the header describes.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
