#pragma once

#include "history/HistoryRecord.h"
#include "history/RefusedRequest.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class Clock;

// What the server makes of each refused query. A launcher asks on more than
// one channel and asks again at once, so refusals of the same PC and game
// within the duplicate window (the intake's, a second; each one restarts
// it) count once. It keeps today's count per pool for the status line, and
// tells when the tray should speak: the first counted refusal of a pool in
// an hour, and only when the pool itself could not serve (no free entry,
// store out of reach); a refusal the room's own rules made is no news.
//
// One PC must not fill the history: a refusal gets a line of its own while
// its PC has had fewer than PcLinesPerMinute and its pool fewer than
// PoolLinesPerMinute lines in the current minute; past that it is counted
// into a per-minute count line of its PC, pool and reason (HistoryRecord's
// "count"), written once that minute is over. Games the room has no pool
// for (isKnownPool says no) are one pool, UnknownGamePool, in the counts,
// the count lines and the tray. Every table here has a bound (below).
//
// Main thread only.
class RefusalWatch {
public:
    static constexpr uint32_t DuplicateWindowMs = 1000;
    static constexpr qint64 NoticeSpacingSecs = 3600;
    static constexpr uint32_t LineWindowMs = 60 * 1000;
    static constexpr int PcLinesPerMinute = 6;
    static constexpr int PoolLinesPerMinute = 20;
    // PCs with a line window open; a newcomer past it gets no line of its own.
    static constexpr int MaxTrackedPcs = 1024;
    // Open count lines; past it a refusal is counted under the PC "*".
    static constexpr int MaxCountLines = 64;
    // Pools counted today; past it a new name counts as the unknown game.
    static constexpr int MaxCountedPools = 64;

    struct Verdict {
        bool counted = false;   // a new refusal: it counts today
        bool ownLine = false;   // write its own history line (else a count line takes it)
        bool notify = false;    // say so in the tray
    };

    explicit RefusalWatch(const Clock& clock);

    // Whether the room has a pool of that name; without one every name is.
    void setKnownPool(std::function<bool(const QString& pool)> isKnownPool) { isKnownPool_ = std::move(isKnownPool); }

    Verdict note(const RefusedRequest& refusal);

    // The count lines whose minute is over (due) or all of them (at the
    // end); each is handed out once.
    std::vector<HistoryRecord> takeDueCountLines();
    std::vector<HistoryRecord> takeCountLines();

    // Refusals counted today, per pool (UnknownGamePool for made-up
    // names); a new local day starts from none.
    QMap<QString, int> countsToday() const;

    // The pool a refusal of `pool` is counted under.
    QString countedPool(const QString& pool, RefusalReason reason) const;

    // Counts the refusals of today already in the history, so a restart
    // does not reset the status line.
    void seed(const std::vector<HistoryRecord>& today);

private:
    struct LineWindow {
        uint32_t startTick = 0;
        int lines = 0;
    };
    struct CountLine {
        HistoryRecord record;
        uint32_t startTick = 0;
    };

    void rollDay(QDate today);
    void count(const QString& pool, int refusals);
    bool takeLine(const QString& pc, const QString& pool, uint32_t tick);
    void addToCountLine(const RefusedRequest& refusal, const QString& pool, uint32_t tick);
    std::vector<HistoryRecord> takeCountLines(bool dueOnly);

    const Clock& clock_;
    std::function<bool(const QString&)> isKnownPool_;
    QHash<QString, uint32_t> lastTick_;   // per PC and pool: the last refusal's tick
    QHash<QString, QDateTime> noticedAt_;  // per pool: the last tray notice
    QHash<QString, LineWindow> pcLines_;   // per PC: own lines in its current minute
    QHash<QString, LineWindow> poolLines_; // per pool: the same
    QHash<QString, CountLine> countLines_; // per PC, pool and reason: the minute's count line
    QMap<QString, int> counts_;
    QDate countsDay_;
};
