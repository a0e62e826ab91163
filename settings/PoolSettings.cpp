/*
 * Reads the pool section of the setup file into a PoolSettings: it maps the store word to an enum
 * and keeps the stale time at or above its minimum. problem() then checks that a chosen shared
 * store has what it needs.
 */
#include "settings/PoolSettings.h"
#include "common/IniFile.h"

#include <algorithm>

namespace {
const QString kSection = QStringLiteral("pool");
}

PoolSettings ReadPoolSettings(const QString& setupPath)
{
    const IniFile ini(setupPath);
    PoolSettings settings;
    settings.storeText = ini.readString(kSection, QStringLiteral("store")).trimmed();
    // Matched after trimming and lower-casing, so "PostgreSQL" and "postgresql" pick the same
    // store; storeText keeps the spelling as written for the error line.
    const QString store = settings.storeText.toLower();
    if (store.isEmpty() || store == QLatin1String("ini") || store == QLatin1String("list.ini"))
        settings.store = PoolSettings::Store::ListIni;
    else if (store == QLatin1String("postgresql") || store == QLatin1String("postgres"))
        settings.store = PoolSettings::Store::PostgreSql;
    else
        settings.store = PoolSettings::Store::Unknown;
    settings.connection = ini.readString(kSection, QStringLiteral("connection")).trimmed();
    settings.room = ini.readString(kSection, QStringLiteral("room")).trimmed();
    // Never below the minimum: stale_seconds=5 reads as 15. DefaultStaleSeconds (120) is passed as
    // the fallback.
    settings.staleSeconds = std::max(PoolSettings::MinStaleSeconds,
        ini.readInteger(kSection, QStringLiteral("stale_seconds"), PoolSettings::DefaultStaleSeconds));
    settings.requireSynchronous = ini.readBool(kSection, QStringLiteral("require_synchronous"), false);
    return settings;
}

QString PoolSettings::problem() const
{
    switch (store) {
    case Store::ListIni:
        return {};
    case Store::Unknown:
        // A typo must not turn a chain's room into an island that leases the
        // chain's accounts from an old List.ini.
        return QStringLiteral("unknown pool store '%1' in cdset.ini (use \"postgresql\" or leave it out)").arg(storeText);
    // A shared store needs both a connection string and the pool's room. The connection is checked
    // first, so with both missing only its line is returned.
    case Store::PostgreSql:
        if (connection.isEmpty())
            return QStringLiteral("the pool section of cdset.ini has no \"connection\"");
        if (room.isEmpty())
            return QStringLiteral("the pool section of cdset.ini has no \"room\"");
        return {};
    }
    return {};
}
