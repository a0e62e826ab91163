#include "pool/UnavailablePoolStore.h"
#include "common/PellixError.h"

void UnavailablePoolStore::refuse() const
{
    throw PellixError(reason_);
}
