/*
 * Builds the one pool store from cdset.ini's pool settings: the List.ini store when they ask for
 * it, otherwise a started PgPoolStore. A settings problem, or an exception while making or
 * starting the PgPoolStore, is logged and yields an UnavailablePoolStore holding that message, so
 * every path returns a store.
 */
#include "app/PoolStoreFactory.h"
#include "common/DebugLog.h"
#include "common/ProcessState.h"
#include "pool/IniPoolStore.h"
#include "pool/UnavailablePoolStore.h"
#include "pool/postgres/PgPoolStore.h"
#include "settings/PoolSettings.h"

PoolStore* MakePoolStore(const ProcessState& state, const Clock& clock, QObject* parent)
{
    const QString setupPath = state.filePath(QStringLiteral("cdset.ini"));
    const PoolSettings settings = ReadPoolSettings(setupPath);
    if (settings.store == PoolSettings::Store::ListIni)
        return new IniPoolStore(state.filePath(QStringLiteral("List.ini")), SetupFile(setupPath), clock, parent);

    // An empty problem means the settings are complete enough to try the PgPoolStore; a failure
    // there replaces the problem with the error's message.
    QString problem = settings.problem();
    if (problem.isEmpty()) {
        try {
            PgPoolConfig config{settings.connection, settings.room, settings.staleSeconds, setupPath};
            config.requireSynchronous = settings.requireSynchronous;
            auto* store = new PgPoolStore(config, clock, parent);
            store->start();
            return store;
        } catch (const std::exception& error) {
            problem = ErrorMessage(error);
        }
    }
    DebugLog(0, QStringLiteral("pool : %1; no key or account is leased until cdset.ini is mended").arg(problem));
    return new UnavailablePoolStore(problem, parent);
}
