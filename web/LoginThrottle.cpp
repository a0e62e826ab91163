/*
 * Keeps failed-login records per address in a vector, oldest first. Each lookup first drops
 * records whose window, counted from the first failure, has passed, so a lockout ends WindowMs
 * after the first wrong password and not after the last.
 */
#include "web/LoginThrottle.h"

#include "common/Clock.h"

void LoginThrottle::dropExpired()
{
    const uint32_t now = clock_.tickCount();
    std::erase_if(records_, [&](const Record& r) { return TickElapsed(r.firstAt, now) >= WindowMs; });
}

LoginThrottle::Record* LoginThrottle::find(const QString& address)
{
    dropExpired();
    for (Record& r : records_)
        if (r.address == address)
            return &r;
    return nullptr;
}

bool LoginThrottle::allows(const QString& address)
{
    const Record* r = find(address);
    return !r || r->failures < MaxFailures;
}

int LoginThrottle::secondsLeft(const QString& address)
{
    const Record* r = find(address);
    if (!r || r->failures < MaxFailures)
        return 0;
    // Rounds up: with 4,001 ms left, (4001 + 999) / 1000 = 5. A locked address is therefore never
    // told 0 seconds.
    return int((WindowMs - TickElapsed(r->firstAt, clock_.tickCount()) + 999) / 1000);
}

void LoginThrottle::noteFailure(const QString& address)
{
    if (Record* r = find(address)) {
        ++r->failures;
        return;
    }
    // When the table is full, the front record goes; it is the one with the earliest first failure
    // still inside its window.
    if (int(records_.size()) >= MaxAddresses)
        records_.erase(records_.begin());
    records_.push_back(Record{address, clock_.tickCount(), 1});
}

void LoginThrottle::noteSuccess(const QString& address)
{
    std::erase_if(records_, [&](const Record& r) { return r.address == address; });
}
