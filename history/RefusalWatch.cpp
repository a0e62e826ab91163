#include "history/RefusalWatch.h"
#include "common/Clock.h"

namespace {

const QString kUnknownGame = QString::fromLatin1(UnknownGamePool);
const QString kManyPcs = QStringLiteral("*");
constexpr QChar kSeparator(0x1f);

// Drops the windows that are over, so the table holds only live ones.
template <typename Window>
void dropEnded(QHash<QString, Window>& windows, uint32_t tick, uint32_t length)
{
    for (auto it = windows.begin(); it != windows.end();)
        it = TickElapsed(it.value().startTick, tick) >= length ? windows.erase(it) : std::next(it);
}

} // namespace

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

QString RefusalWatch::countedPool(const QString& pool, RefusalReason reason) const
{
    if (pool.isEmpty() || pool == kUnknownGame)
        return kUnknownGame;
    // With the store away nothing can say whether the game is the room's:
    // the name stays, and the bound on counted pools still holds.
    if (isKnownPool_ && reason != RefusalReason::StoreUnreachable) {
        bool known = true;
        try {
            known = isKnownPool_(pool);
        } catch (...) {
        }
        if (!known)
            return kUnknownGame;
    }
    if (!counts_.contains(pool) && counts_.size() >= MaxCountedPools)
        return kUnknownGame;
    return pool;
}

void RefusalWatch::count(const QString& pool, int refusals)
{
    counts_[pool] += refusals;
}

bool RefusalWatch::takeLine(const QString& pc, const QString& pool, uint32_t tick)
{
    const auto current = [&](QHash<QString, LineWindow>& windows, const QString& key, int bound) -> LineWindow* {
        auto it = windows.find(key);
        if (it != windows.end() && TickElapsed(it->startTick, tick) >= LineWindowMs) {
            windows.erase(it);
            it = windows.end();
        }
        if (it == windows.end()) {
            if (windows.size() >= bound)
                dropEnded(windows, tick, LineWindowMs);
            if (windows.size() >= bound)
                return nullptr;   // a flood of names: none gets a line of its own
            it = windows.insert(key, LineWindow{tick, 0});
        }
        return &*it;
    };
    LineWindow* byPc = current(pcLines_, pc, MaxTrackedPcs);
    // Every counted pool fits: there are at most MaxCountedPools and the unknown one.
    LineWindow* byPool = byPc ? current(poolLines_, pool, MaxCountedPools + 1) : nullptr;
    if (!byPc || !byPool || byPc->lines >= PcLinesPerMinute || byPool->lines >= PoolLinesPerMinute)
        return false;
    ++byPc->lines;
    ++byPool->lines;
    return true;
}

void RefusalWatch::addToCountLine(const RefusedRequest& refusal, const QString& pool, uint32_t tick)
{
    const QString reason = RefusalReasonName(refusal.reason);
    QString key = refusal.ip + kSeparator + pool + kSeparator + reason;
    QString pc = refusal.ip;
    if (!countLines_.contains(key) && countLines_.size() >= MaxCountLines) {
        // Many PCs at once: one line for all of them (per pool and reason,
        // so this stays bounded too).
        pc = kManyPcs;
        key = pc + kSeparator + pool + kSeparator + reason;
    }
    auto it = countLines_.find(key);
    if (it == countLines_.end()) {
        CountLine line;
        line.record = RecordOf(RefusedRequest{refusal.time.isValid() ? refusal.time : clock_.localNow(),
                                              refusal.reason, pc, pool});
        line.record.count = 0;
        line.startTick = tick;
        it = countLines_.insert(key, line);
    }
    ++it->record.count;
}

RefusalWatch::Verdict RefusalWatch::note(const RefusedRequest& refusal)
{
    const uint32_t tick = clock_.tickCount();
    // Old entries go first, so a flood of made-up addresses cannot grow the
    // table past what one window holds, and a stale tick never meets the
    // counter again after its wrap.
    for (auto it = lastTick_.begin(); it != lastTick_.end();)
        it = TickElapsed(it.value(), tick) >= DuplicateWindowMs ? lastTick_.erase(it) : std::next(it);
    const QString key = refusal.ip + kSeparator + refusal.pool;
    const bool repeated = lastTick_.contains(key);
    lastTick_.insert(key, tick);
    if (repeated)
        return {};

    const QDateTime now = clock_.localNow();
    rollDay(now.date());
    const QString pool = countedPool(refusal.pool, refusal.reason);
    count(pool, 1);

    Verdict verdict{true, takeLine(refusal.ip, pool, tick), false};
    if (!verdict.ownLine)
        addToCountLine(refusal, pool, tick);
    if (refusal.reason == RefusalReason::NoFreeEntry || refusal.reason == RefusalReason::StoreUnreachable) {
        const auto last = noticedAt_.constFind(pool);
        // A clock set back counts as an hour gone: better a word too many.
        const qint64 since = last == noticedAt_.cend() ? NoticeSpacingSecs : last->secsTo(now);
        if (since >= NoticeSpacingSecs || since < 0) {
            noticedAt_.insert(pool, now);
            verdict.notify = true;
        }
    }
    return verdict;
}

std::vector<HistoryRecord> RefusalWatch::takeCountLines(bool dueOnly)
{
    const uint32_t tick = clock_.tickCount();
    std::vector<HistoryRecord> lines;
    for (auto it = countLines_.begin(); it != countLines_.end();) {
        if (dueOnly && TickElapsed(it->startTick, tick) < LineWindowMs) {
            ++it;
            continue;
        }
        lines.push_back(it->record);
        it = countLines_.erase(it);
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const HistoryRecord& a, const HistoryRecord& b) { return a.time < b.time; });
    return lines;
}

std::vector<HistoryRecord> RefusalWatch::takeDueCountLines()
{
    return takeCountLines(true);
}

std::vector<HistoryRecord> RefusalWatch::takeCountLines()
{
    return takeCountLines(false);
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
            count(countedPool(record.pool, RefusalReason::NoFreeEntry), record.count);
}
