/*
 * Builds a room's List.ini view from the database inside one read-only repeatable-read
 * transaction, so every query sees the same snapshot. Pool contents come first, in the order
 * entries were added. This room's key leases, last-used keys, account leases and latest lease time
 * per address follow, each in its own section. PoolKey gives the case-folded form that pool names
 * are matched by.
 */
#include "pool/postgres/PgRoomList.h"
#include "pool/GameIdentifiers.h"
#include "pool/LeaseTime.h"
#include "pool/postgres/PgConnection.h"

#include <QDateTime>

namespace {

// A pool without entries still has its header, as in List.ini.
void AddEmptySection(IniFile& ini, const QString& section)
{
    // The key is written only to create the section and is removed at once, so no entry is left
    // under it.
    const QString placeholder = QStringLiteral("placeholder");
    ini.writeString(section, placeholder, {});
    ini.deleteKey(section, placeholder);
}

} // namespace

QString PoolKey(const QString& name)
{
    // Case folding makes names that differ only in letter case, such as "Main" and "MAIN", give
    // the same key.
    return name.toCaseFolded();
}

IniFile ReadRoomList(PgConnection& c, int roomId)
{
    IniFile ini;
    // The lambda fills the captured ini and returns it, and the transaction's result is what the
    // caller gets.
    return c.transaction([&] {
        // One snapshot for the whole document.
        c.exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY");
        // The lateral union returns keys as '1' or '0' by their enabled flag and accounts with
        // their password; a pool with neither still yields one row with NULL entry columns.
        PgResult pools = c.exec("SELECT p.name, e.entry_name, e.value FROM pools p "
                                "LEFT JOIN LATERAL ("
                                "  SELECT k.entry_name, CASE WHEN k.enabled THEN '1' ELSE '0' END AS value, k.position"
                                "    FROM cdkeys k WHERE k.pool_id = p.id"
                                "  UNION ALL"
                                "  SELECT a.entry_name, a.password, a.position FROM accounts a WHERE a.pool_id = p.id"
                                ") e ON true ORDER BY p.id, e.position");
        for (int i = 0; i < pools.rows(); ++i) {
            const QString section = pools.text(i, 0);
            // A NULL entry name comes only from the left join's empty side, meaning the pool has
            // no entries.
            if (pools.isNull(i, 1)) {
                AddEmptySection(ini, section);
                continue;
            }
            ini.writeString(section, pools.text(i, 1), pools.text(i, 2));
        }
        PgResult keys = c.exec("SELECT entry_name, ip FROM cdkey_leases WHERE room_id = $1 "
                               "ORDER BY leased_at, entry_name", {roomId});
        for (int i = 0; i < keys.rows(); ++i)
            ini.writeString(SectionUseCdkey, keys.text(i, 0), keys.text(i, 1));
        PgResult last = c.exec("SELECT p.name, u.entry_name, u.ip FROM last_use u JOIN pools p ON p.id = u.pool_id "
                               "WHERE u.room_id = $1 ORDER BY p.id", {roomId});
        for (int i = 0; i < last.rows(); ++i)
            ini.writeString(LastUseSection(last.text(i, 0)), last.text(i, 1), last.text(i, 2));
        PgResult accounts = c.exec("SELECT p.name, a.entry_name, l.ip FROM account_leases l "
                                   "JOIN accounts a ON a.id = l.account_id JOIN pools p ON p.id = a.pool_id "
                                   "WHERE l.room_id = $1 ORDER BY p.id, l.leased_at, a.position", {roomId});
        for (int i = 0; i < accounts.rows(); ++i)
            ini.writeString(AccountLeaseSection(accounts.text(i, 0)), accounts.text(i, 1), accounts.text(i, 2));
        // For each address, its newest account lease in milliseconds since the epoch; this is
        // converted back to local time for FormatLeaseTime.
        PgResult stamps = c.exec("SELECT ip, (extract(epoch FROM max(leased_at)) * 1000)::bigint FROM account_leases "
                                 "WHERE room_id = $1 GROUP BY ip ORDER BY 2, ip", {roomId});
        for (int i = 0; i < stamps.rows(); ++i)
            ini.writeString(SectionIdUseTime, stamps.text(i, 0),
                            FormatLeaseTime(QDateTime::fromMSecsSinceEpoch(stamps.number(i, 1)).toLocalTime()));
        return ini;
    });
}
