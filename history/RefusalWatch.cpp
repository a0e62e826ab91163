#include "history/RefusalWatch.h"
#include "common/Clock.h"

RefusalWatch::RefusalWatch(const Clock& clock) : clock_(clock)
{
}

void RefusalWatch::rollDay(QDate today)
{
    if (countsDay_ == today)
        return;
    counts_.clear();
    countsDay_ = today;
}

RefusalWatch::Verdict RefusalWatch::note(const RefusedRequest& refusal)
{
    const uint32_t tick = clock_.tickCount();
    // Old entries go first, so a flood of made-up addresses cannot grow the
    // table past what one window holds, and a stale tick never meets the
    // counter again after its wrap.
    for (auto it = lastTick_.begin(); it != lastTick_.end();)
        it = TickElapsed(it.value(), tick) >= DuplicateWindowMs ? lastTick_.erase(it) : std::next(it);
    const QString key = refusal.ip + QChar(0x1f) + refusal.pool;
    const bool repeated = lastTick_.contains(key);
    lastTick_.insert(key, tick);
    if (repeated)
        return {};

    const QDateTime now = clock_.localNow();
    rollDay(now.date());
    ++counts_[refusal.pool];

    Verdict verdict{true, false};
    if (refusal.reason == RefusalReason::NoFreeEntry || refusal.reason == RefusalReason::StoreUnreachable) {
        const auto last = noticedAt_.constFind(refusal.pool);
        // A clock set back counts as an hour gone: better a word too many.
        const qint64 since = last == noticedAt_.cend() ? NoticeSpacingSecs : last->secsTo(now);
        if (since >= NoticeSpacingSecs || since < 0) {
            noticedAt_.insert(refusal.pool, now);
            verdict.notify = true;
        }
    }
    return verdict;
}

QMap<QString, int> RefusalWatch::countsToday() const
{
    return countsDay_ == clock_.localNow().date() ? counts_ : QMap<QString, int>();
}

void RefusalWatch::seed(const std::vector<HistoryRecord>& today)
{
    const QDate day = clock_.localNow().date();
    rollDay(day);
    for (const HistoryRecord& record : today)
        if (record.isRefusal() && record.time.date() == day)
            ++counts_[record.pool];
}
