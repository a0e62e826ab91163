#pragma once

#include "history/HistoryRecord.h"
#include "history/RefusedRequest.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QString>
#include <cstdint>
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
// Main thread only.
class RefusalWatch {
public:
    static constexpr uint32_t DuplicateWindowMs = 1000;
    static constexpr qint64 NoticeSpacingSecs = 3600;

    struct Verdict {
        bool counted = false;   // a new refusal: record it
        bool notify = false;    // say so in the tray
    };

    explicit RefusalWatch(const Clock& clock);

    Verdict note(const RefusedRequest& refusal);

    // Refusals counted today, per pool; a new local day starts from none.
    QMap<QString, int> countsToday() const;

    // Counts the refusals of today already in the history, so a restart
    // does not reset the status line.
    void seed(const std::vector<HistoryRecord>& today);

private:
    void rollDay(QDate today);

    const Clock& clock_;
    QHash<QString, uint32_t> lastTick_;   // per PC and pool: the last refusal's tick
    QHash<QString, QDateTime> noticedAt_;  // per pool: the last tray notice
    QMap<QString, int> counts_;
    QDate countsDay_;
};
