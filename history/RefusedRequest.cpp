/*
 * Turns each refusal reason into its fixed snake_case name; RefusalWatch joins it into count-line
 * keys.
 */
#include "history/RefusedRequest.h"

QString RefusalReasonName(RefusalReason reason)
{
    switch (reason) {
    case RefusalReason::NoFreeEntry: return QStringLiteral("no_free_entry");
    case RefusalReason::StoreUnreachable: return QStringLiteral("store_unreachable");
    case RefusalReason::AddressCheck: return QStringLiteral("address_check");
    // PcLimit leaves the switch for the last return.
    case RefusalReason::PcLimit: break;
    }
    return QStringLiteral("pc_limit");
}
