#include "app/PoolStoreFactory.h"
#include "common/ProcessState.h"
#include "pool/IniPoolStore.h"

PoolStore* MakePoolStore(const ProcessState& state, const Clock& clock, QObject* parent)
{
    return new IniPoolStore(state.filePath(QStringLiteral("List.ini")),
                            SetupFile(state.filePath(QStringLiteral("cdset.ini"))), clock, parent);
}
