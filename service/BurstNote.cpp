#include "service/BurstNote.h"

bool BurstNote::startsBurst(const QString& kind, uint32_t nowMs)
{
    const auto it = lastMs_.find(kind);
    if (it != lastMs_.end()) {
        const bool starts = nowMs - *it > quietMs_;
        *it = nowMs;
        return starts;
    }
    if (lastMs_.size() >= MaxKinds) {
        for (auto old = lastMs_.begin(); old != lastMs_.end();)
            old = nowMs - *old > quietMs_ ? lastMs_.erase(old) : std::next(old);
        // Still full of live kinds: a flood of names; note it as one burst.
        if (lastMs_.size() >= MaxKinds)
            return false;
    }
    lastMs_.insert(kind, nowMs);
    return true;
}
