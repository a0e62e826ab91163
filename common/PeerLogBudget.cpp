/*
 * Rations file lines per peer with refilling buckets kept in one hash under a mutex. admit refills
 * a bucket by elapsed time and charges a line. A bucket that runs dry is left out and counts lines
 * until a quiet gap. PeerLogScope objects chain through a thread-local pointer, saving and
 * restoring it, so they must end in reverse order.
 */
#include "common/PeerLogBudget.h"
#include "common/Clock.h"

namespace {

thread_local const QString* currentPeer = nullptr;

const QString kOthers = QStringLiteral("(others)");

} // namespace

PeerLogBudget::Verdict PeerLogBudget::admit(const QString& peer, uint32_t nowMs)
{
    constexpr int64_t full = int64_t(BurstLines) * RefillMs;
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(peer);
    if (it == buckets_.end()) {
        if (buckets_.size() >= MaxPeers) {
            // A full bucket that is not left out is a peer with nothing owed.
            for (auto old = buckets_.begin(); old != buckets_.end();) {
                // Only buckets that would be full again and owe no omitted-count note are dropped
                // to make room.
                const bool idle = !old->leftOut && old->milliLines + int64_t(nowMs - old->lastMs) >= full;
                old = idle ? buckets_.erase(old) : std::next(old);
            }
        }
        const QString& key = buckets_.size() >= MaxPeers ? kOthers : peer;
        it = buckets_.find(key);
        if (it == buckets_.end())
            it = buckets_.insert(key, Bucket{nowMs, full, false, 0});
    }
    Bucket& b = *it;
    // Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond counter.
    const uint32_t elapsed = nowMs - b.lastMs;
    Verdict verdict;
    if (b.leftOut) {
        if (elapsed <= QuietMs) {
            b.lastMs = nowMs;   // still the same burst
            ++b.omitted;
            verdict.toFile = false;
            return verdict;
        }
        // More than QuietMs has passed, so the refill below adds at least ten lines and this line
        // is written after the note.
        verdict.note = QStringLiteral("Log : %1 was quiet again, %2 of its lines were left out of this file")
                           .arg(it.key()).arg(b.omitted);
        b.leftOut = false;
        b.omitted = 0;
    }
    // Example: a bucket at 500 refilled after 300 ms holds 800, below 1000, so this line starts a
    // left-out burst.
    b.milliLines = std::min(full, b.milliLines + int64_t(elapsed));
    b.lastMs = nowMs;
    if (b.milliLines >= RefillMs) {
        b.milliLines -= RefillMs;
        return verdict;
    }
    b.leftOut = true;
    b.omitted = 1;
    verdict.toFile = false;
    verdict.note = QStringLiteral("Log : %1 passed its share of this file (%2 lines at once, then one a second), its "
                                  "lines are left out until it is quiet for %3 s (one line per burst)")
                       .arg(it.key()).arg(BurstLines).arg(QuietMs / 1000);
    return verdict;
}

PeerLogBudget& PeerLogBudget::instance()
{
    static PeerLogBudget budget;
    return budget;
}

void PeerLogScope::enter(const QString& peer)
{
    peer_ = peer;
    // Saving outer_ only on the first enter keeps a second enter from making the scope its own
    // outer.
    if (!entered_) {
        outer_ = currentPeer;
        entered_ = true;
    }
    currentPeer = &peer_;
}

PeerLogScope::~PeerLogScope()
{
    if (entered_)
        currentPeer = outer_;
}

const QString* PeerLogScope::current()
{
    return currentPeer;
}
