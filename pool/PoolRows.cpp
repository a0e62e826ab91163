#include "pool/PoolRows.h"

PoolCounts CountRows(const std::vector<CdkeyRow>& rows)
{
    PoolCounts counts;
    for (const CdkeyRow& row : rows) {
        if (!row.leaseIp.isEmpty())
            ++counts.leased;
        else if (!row.enabled)
            ++counts.heldBack;
        else
            ++counts.free;
    }
    return counts;
}

PoolCounts CountRows(const std::vector<AccountRow>& rows)
{
    PoolCounts counts;
    for (const AccountRow& row : rows) {
        if (!row.leaseIp.isEmpty())
            ++counts.leased;
        else
            ++counts.free;
    }
    return counts;
}
