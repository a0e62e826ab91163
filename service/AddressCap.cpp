/*
 * Counts connections per address: tryAdd refuses once the cap is reached, and remove erases an
 * address when its count reaches zero.
 */
#include "service/AddressCap.h"

bool AddressCap::tryAdd(const QString& address)
{
    int& held = counts_[address];
    if (held >= perAddress_) {
        return false;
    }
    ++held;
    return true;
}

void AddressCap::remove(const QString& address)
{
    const auto it = counts_.find(address);
    if (it == counts_.end())
        return;
    if (--*it <= 0)
        counts_.erase(it);
}
