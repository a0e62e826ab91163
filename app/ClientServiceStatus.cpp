/*
 * Reports the room's security as the service's current settings describe it.
 */
#include "app/ClientServiceStatus.h"

SecurityStatus ClientServiceStatus::security() const
{
    const SecuritySettings& settings = service_.securitySettings();
    SecurityStatus status;
    status.word = SecurityModeWord(settings);
    status.stillOpen = SecurityStillOpen(settings);
    return status;
}
