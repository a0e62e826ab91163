/*
 * Copies one room's List.ini into the shared PostgreSQL pool through an Importer that
 * ImportRoomList runs inside a single transaction. The Importer registers the room and walks the
 * file's sections, deduplicated case-insensitively, in three passes. The first pass handles key
 * and account pools, the second lease-time stamps, the third key leases, account leases and last
 * uses. Leases come last because they look up the rows and stamps that earlier passes stored in
 * keyPools_, accounts_ and stamps_. Every entry that is added, found already present or refused
 * goes into the caller's ImportReport, which text() renders.
 */
#include "pool/postgres/PgImport.h"
#include "common/IniFile.h"
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "pool/GameIdentifiers.h"
#include "pool/KeyPool.h"
#include "pool/LeaseTime.h"
#include "pool/postgres/PgConnection.h"
#include "pool/postgres/PgRoomList.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <optional>

namespace {

// Thrown to roll a dry run back.
struct DryRunDone {};

// Unscrambles first and only then rejects text that is not in scrambled form. An exception from
// either step reaches the caller, which catches std::exception and reports the entry.
QString PlainOf(const QString& scrambled)
{
    QString plain = UnscrambleText(scrambled, CodecKey);
    if (!IsScrambledForm(scrambled))
        throw PellixError(QStringLiteral("not a valid scrambled form"));
    return plain;
}

// Keys go into reports with their middle hidden.
QString MaskedKey(const QString& key)
{
    // Keys of eight characters or fewer are starred out entirely. Longer ones keep four characters
    // at each end: a 12-character key shows its first 4, then 4 stars, then its last 4.
    if (key.size() <= 8)
        return QString(key.size(), QLatin1Char('*'));
    return key.left(4) + QString(key.size() - 8, QLatin1Char('*')) + key.right(4);
}

// The canonical CD-key pool a section names, or the empty text.
QString CdkeyPoolOf(const QString& section)
{
    // Only games of kind CdkeyPool match. The returned id is the game's own spelling, not the
    // section's, so "diablo" and "DIABLO" both yield one pool name.
    for (const CdkeyGame& game : CdkeyGames())
        if (game.kind == GameKind::CdkeyPool && game.id.compare(section, Qt::CaseInsensitive) == 0)
            return game.id;
    return {};
}

// KeyFormOnly is a section named after a known CD-key game that is not a pool. Its entries are
// only reported, never imported.
enum class SectionKind { CdkeyPool, AccountPool, KeyLeases, AccountLeases, Stamps, LastUse, KeyFormOnly };

// The tests run in a fixed order and the first match wins. A last-use mark beats everything. A
// section counts as account leases only if it is longer than the prefix, starts with it, and the
// rest names an existing section. Anything left is treated as an account pool.
SectionKind KindOf(const IniFile& list, const QString& section)
{
    if (section.contains(LastUseCdkeyMark))
        return SectionKind::LastUse;
    if (section.compare(SectionUseCdkey, Qt::CaseInsensitive) == 0)
        return SectionKind::KeyLeases;
    if (section.compare(SectionIdUseTime, Qt::CaseInsensitive) == 0)
        return SectionKind::Stamps;
    if (!CdkeyPoolOf(section).isEmpty())
        return SectionKind::CdkeyPool;
    for (const CdkeyGame& game : CdkeyGames())
        if (game.id.compare(section, Qt::CaseInsensitive) == 0)
            return SectionKind::KeyFormOnly;
    if (section.size() > AccountLeasePrefix.size() && section.startsWith(AccountLeasePrefix, Qt::CaseInsensitive)
        && list.sectionExists(section.mid(AccountLeasePrefix.size())))
        return SectionKind::AccountLeases;
    return SectionKind::AccountPool;
}

// Each entry name once, as the room's server saw it (the first line wins).
QStringList EntriesOf(const IniFile& list, const QString& section)
{
    QStringList names;
    QSet<QString> seen;
    // Names are compared case-folded, so "Ab" and "aB" are one entry and the spelling of the first
    // line is kept.
    for (const QString& name : list.keyNames(section))
        if (!seen.contains(name.toCaseFolded())) {
            seen.insert(name.toCaseFolded());
            names << name;
        }
    return names;
}

// Holds the state that links the passes for a single run(): pool ids by key name, account row ids
// by section and entry, and client stamps along with which of them a lease used. It keeps
// references to the caller's connection, file and report, so it must not outlive them.
class Importer {
public:
    Importer(PgConnection& c, const QString& room, const IniFile& list, ImportReport& report)
        : c_(c), room_(room), list_(list), report_(report)
    {
    }

    void run()
    {
        // On conflict, last_alive is set to its own value, so an import never marks the room
        // alive. RETURNING still yields the existing room's id.
        roomId_ = int(c_.exec("INSERT INTO rooms (name, last_alive) VALUES ($1, now()) "
                              "ON CONFLICT (name) DO UPDATE SET last_alive = rooms.last_alive RETURNING id",
                              {room_}).number(0, 0));
        // Sections are deduplicated case-folded like entries; the first spelling in file order is
        // kept.
        QStringList sections;
        QSet<QString> seen;
        for (const QString& s : list_.sectionNames())
            if (!seen.contains(s.toCaseFolded())) {
                seen.insert(s.toCaseFolded());
                sections << s;
            }
        // Pools first (file order), then what the room's PCs hold.
        for (const QString& s : sections) {
            const SectionKind kind = KindOf(list_, s);
            if (kind == SectionKind::CdkeyPool)
                importKeys(s);
            else if (kind == SectionKind::AccountPool)
                importAccounts(s);
            else if (kind == SectionKind::KeyFormOnly && !list_.keyNames(s).isEmpty())
                report_.notImported << QStringLiteral("%1: %2 entries: no request is ever served from this section")
                                           .arg(s)
                                           .arg(list_.keyNames(s).size());
        }
        // Stamps must be loaded before account leases, which read stamps_ to date each lease and
        // mark the stamps they used.
        for (const QString& s : sections)
            if (KindOf(list_, s) == SectionKind::Stamps)
                importStamps(s);
        // Leases resolve keys and accounts that the pool pass inserted or found, so they run after
        // it.
        for (const QString& s : sections) {
            switch (KindOf(list_, s)) {
            case SectionKind::KeyLeases: importKeyLeases(s); break;
            case SectionKind::AccountLeases: importAccountLeases(s); break;
            case SectionKind::LastUse: importLastUse(s); break;
            default: break;
            }
        }
        // Unused stamps can only be known after every lease section has run.
        reportUnusedStamps();
        // Bumps the room's change counter once per import. Other stores' markAlive sums the
        // counters of rooms other than their own, so they notice this import.
        c_.exec("UPDATE rooms SET changes = changes + 1 WHERE id = $1", {roomId_});
    }

private:
    // Creates the pool on first use, then reads it back by its key. If the existing pool of that
    // name is of the other kind (cdkey vs account), a PellixError aborts the whole import and its
    // transaction.
    int pool(const QString& name, bool cdkey)
    {
        const QString kind = cdkey ? QStringLiteral("cdkey") : QStringLiteral("account");
        c_.exec("INSERT INTO pools (name, name_key, kind) VALUES ($1, $2, $3) ON CONFLICT (name_key) DO NOTHING",
                {name, PoolKey(name), kind});
        PgResult found = c_.exec("SELECT id, kind FROM pools WHERE name_key = $1", {PoolKey(name)});
        if (found.text(0, 1) != kind)
            throw PellixError(QStringLiteral("%1: the shared pool has a pool of this name for %2s").arg(name, found.text(0, 1)));
        return int(found.number(0, 0));
    }

    // Each note reads "section: entry name: error text".
    void reportBadEntry(const QString& section, const QString& e, const std::exception& error)
    {
        report_.notImported << QStringLiteral("%1: entry %2: %3").arg(section, e, ErrorMessage(error));
    }

    struct KeyEntry {
        QString plain;
        QString name;   // the canonical scrambled form, as the pool keeps it
    };

    // The key an entry names; nothing, reported, when the entry is not a
    // scrambled form.
    std::optional<KeyEntry> keyEntry(const QString& section, const QString& e)
    {
        QString plain;
        try {
            plain = PlainOf(e);
        } catch (const std::exception& error) {
            reportBadEntry(section, e, error);
            return std::nullopt;
        }
        // Re-scrambling the plain text gives the canonical entry name, so two spellings of one key
        // map to one stored name.
        return KeyEntry{plain, ScrambleText(plain, CodecKey)};
    }

    void importKeys(const QString& section)
    {
        // KindOf classed this section as a pool, so the game id is never empty here.
        const QString game = CdkeyPoolOf(section);
        const int poolId = pool(game, true);
        for (const QString& e : EntriesOf(list_, section)) {
            const std::optional<KeyEntry> key = keyEntry(section, e);
            if (!key)
                continue;
            const QString& plain = key->plain;
            const QString& name = key->name;
            // ON CONFLICT DO NOTHING with RETURNING yields one row only for a new key; zero rows
            // means the pool already had it. enabled comes from the entry's value, defaulting to
            // false, and well_formed from the game's key-line check.
            PgResult added = c_.exec(
                "INSERT INTO cdkeys (pool_id, entry_name, enabled, well_formed) VALUES ($1, $2, $3, $4) "
                "ON CONFLICT (pool_id, entry_name) DO NOTHING RETURNING id",
                {poolId, name, list_.readBool(section, e, false), KeyPool::isValidKeyLine(game, plain)});
            if (added.rows() == 1)
                ++report_.keys;
            else
                report_.duplicates << QStringLiteral("%1: key %2").arg(game, MaskedKey(plain));
            // Recorded for duplicates too, so a key lease later in this file resolves to the pool
            // this section named.
            keyPools_.insert(name, poolId);
        }
    }

    void importAccounts(const QString& section)
    {
        const int poolId = pool(section, false);
        for (const QString& e : EntriesOf(list_, section)) {
            // An entry name is the scrambled login, optionally followed by '_' and a unique
            // number; an entry "abc_17" splits into "abc" and "17".
            const QStringList parts = e.split(QLatin1Char('_'));
            QString id, password;
            const QString unique = parts.size() >= 2 ? parts[1] : QString();
            try {
                id = PlainOf(parts[0]);
                // Rebuilding the name from the first two parts and comparing it with the entry
                // rejects a second underscore or a trailing one. "abc_1_2" rebuilds to "abc_1",
                // and "abc_" rebuilds to "abc"; neither matches.
                if ((unique.isEmpty() ? parts[0] : parts[0] + QLatin1Char('_') + unique) != e)
                    throw PellixError(QStringLiteral("not a valid account entry name"));
                // The entry's value is the scrambled password, and it must pass the same form
                // check as the login.
                password = PlainOf(list_.readString(section, e));
            } catch (const std::exception& error) {
                reportBadEntry(section, e, error);
                continue;
            }
            const QString scrambledId = ScrambleText(id, CodecKey);
            // One login is one account, whatever number the room gave it.
            PgResult same = c_.exec("SELECT id, password FROM accounts WHERE pool_id = $1 "
                                    "AND (entry_name = $2 OR entry_name LIKE $3) ORDER BY position LIMIT 1",
                                    {poolId, scrambledId, scrambledId + QStringLiteral("\\_%")});
            // An existing account is never changed; the file's password only decides the wording
            // of the duplicate note. Mapping the entry to the pool's row still lets its lease be
            // taken over.
            if (same.rows() == 1) {
                const bool samePassword = same.text(0, 1) == ScrambleText(password, CodecKey);
                report_.duplicates << QStringLiteral("%1: account %2%3")
                                          .arg(section, id, samePassword ? QString() : QStringLiteral(
                                                                  " (another password here; the pool's is kept)"));
                accounts_.insert(accountKey(section, e), same.number(0, 0));
                continue;
            }
            // A new account keeps the room's unique number, attached again to the canonical
            // scrambled login.
            const QString name = unique.isEmpty() ? scrambledId : scrambledId + QLatin1Char('_') + unique;
            PgResult added = c_.exec("INSERT INTO accounts (pool_id, entry_name, password) VALUES ($1, $2, $3) RETURNING id",
                                     {poolId, name, ScrambleText(password, CodecKey)});
            ++report_.accounts;
            accounts_.insert(accountKey(section, e), added.number(0, 0));
        }
    }

    // A client's lease time is the time of its account lease here.
    void importStamps(const QString& section)
    {
        // Entry names here are client IPs whose values must parse as lease times. Valid stamps are
        // kept in milliseconds since the epoch for importAccountLeases.
        for (const QString& ip : EntriesOf(list_, section)) {
            const QString text = list_.readString(section, ip);
            const std::optional<QDateTime> stamp = TryParseLeaseTime(text);
            if (!stamp) {
                report_.notImported << QStringLiteral("%1: %2: '%3' is not a valid date and time").arg(section, ip, text);
                continue;
            }
            stamps_.insert(ip, stamp->toMSecsSinceEpoch());
        }
    }

    void reportUnusedStamps()
    {
        for (auto it = stamps_.constBegin(); it != stamps_.constEnd(); ++it)
            if (!stampsUsed_.contains(it.key()))
                report_.notImported << QStringLiteral("%1: %2: a lease time without an account lease of this client")
                                           .arg(SectionIdUseTime, it.key());
    }

    // Who holds it already, when the lease could not be taken over.
    void leaseRefused(const QString& what, const QString& ip, const PgResult& holder)
    {
        // Same room and same IP means an earlier import of this file already took the lease, so it
        // counts as a duplicate. Any other holder is a refusal naming that room and client. With
        // no holder row, nothing is reported.
        if (holder.rows() == 1 && holder.text(0, 0) == room_ && holder.text(0, 1) == ip)
            report_.duplicates << QStringLiteral("%1 to %2 (already imported)").arg(what, ip);
        else if (holder.rows() == 1)
            report_.notImported << QStringLiteral("%1 to %2: held in room %3 by %4")
                                       .arg(what, ip, holder.text(0, 0), holder.text(0, 1));
    }

    void importKeyLeases(const QString& section)
    {
        for (const QString& e : EntriesOf(list_, section)) {
            // In a key-lease section the entry is the scrambled key and its value is the client
            // IP.
            const QString ip = list_.readString(section, e);
            if (ip.isEmpty())
                continue;   // an empty lease is no lease
            const std::optional<KeyEntry> key = keyEntry(section, e);
            if (!key)
                continue;
            const QString& plain = key->plain;
            const QString& name = key->name;
            const QString what = QStringLiteral("%1: lease of key %2").arg(section, MaskedKey(plain));
            // Looks for any pool holding this key, earliest position first. The result is used
            // only when this file's own pool sections recorded none.
            PgResult pool = c_.exec("SELECT pool_id FROM cdkeys WHERE entry_name = $1 ORDER BY position LIMIT 1", {name});
            if (pool.rows() == 0) {
                report_.notImported << what + QStringLiteral(" to %1: the key is in no pool").arg(ip);
                continue;
            }
            // The pool recorded by importKeys wins, so a key present in two pools is leased from
            // the pool this room listed it in.
            const int poolId = keyPools_.value(name, int(pool.number(0, 0)));
            // entry_name is the conflict target, so one key has at most one lease across all
            // rooms. A conflict goes to leaseRefused, which names the holder.
            PgResult added = c_.exec("INSERT INTO cdkey_leases (entry_name, pool_id, room_id, ip, leased_at) "
                                     "VALUES ($1, $2, $3, $4, now()) ON CONFLICT (entry_name) DO NOTHING RETURNING 1",
                                     {name, poolId, roomId_, ip});
            if (added.rows() == 1) {
                ++report_.keyLeases;
                continue;
            }
            leaseRefused(what, ip, c_.exec("SELECT r.name, l.ip FROM cdkey_leases l JOIN rooms r ON r.id = l.room_id "
                                           "WHERE l.entry_name = $1", {name}));
        }
    }

    void importAccountLeases(const QString& section)
    {
        // The rest of the section name after the prefix; KindOf already checked that this pool
        // section exists.
        const QString poolSection = section.mid(AccountLeasePrefix.size());
        for (const QString& e : EntriesOf(list_, section)) {
            const QString ip = list_.readString(section, e);
            if (ip.isEmpty())
                continue;
            const QString what = QStringLiteral("%1: lease of account entry %2").arg(section, e);
            // Only accounts the pool pass mapped can be leased. The lookup goes through
            // accountKey, so case does not matter.
            const auto account = accounts_.constFind(accountKey(poolSection, e));
            if (account == accounts_.constEnd()) {
                report_.notImported << what + QStringLiteral(" to %1: the account is in no pool").arg(ip);
                continue;
            }
            // A client without a valid stamp in the file gets a lease dated now.
            const qint64 at = stamps_.value(ip, QDateTime::currentMSecsSinceEpoch());
            // The stamp is marked used even if the insert below is refused, so it is not reported
            // a second time as unused.
            stampsUsed_.insert(ip);
            // Inserts the lease and sets the account's leased flag in one statement. If another
            // lease exists, the insert yields nothing, the update touches no row, and no row comes
            // back.
            PgResult added = c_.exec("WITH added AS (INSERT INTO account_leases (account_id, room_id, ip, leased_at) "
                                     "VALUES ($1, $2, $3, to_timestamp($4::bigint / 1000.0)) "
                                     "ON CONFLICT (account_id) DO NOTHING RETURNING account_id) "
                                     "UPDATE accounts a SET leased = true FROM added WHERE a.id = added.account_id "
                                     "RETURNING 1",
                                     {*account, roomId_, ip, at});
            if (added.rows() == 1) {
                ++report_.accountLeases;
                // stamps counts only leases that took their time from the file, not those dated
                // now.
                report_.stamps += stamps_.contains(ip) ? 1 : 0;
                continue;
            }
            leaseRefused(what, ip, c_.exec("SELECT r.name, l.ip FROM account_leases l JOIN rooms r ON r.id = l.room_id "
                                           "WHERE l.account_id = $1", {*account}));
        }
    }

    void importLastUse(const QString& section)
    {
        // Cuts the suffix's length off the end before looking up the pool. The endsWith test below
        // checks that the cut text really was the suffix.
        const QString game = CdkeyPoolOf(section.left(section.size() - LastUseCdkeySuffix.size()));
        const QStringList entries = EntriesOf(list_, section);
        if (game.isEmpty() || !section.endsWith(LastUseCdkeySuffix) || entries.isEmpty())
            return;   // only the export ever read these; nothing depends on odd ones
        // Only the last entry of the section is imported, since the table holds one last use per
        // room and pool.
        const QString e = entries.last();
        QString plain;
        try {
            // An entry that is not a valid scrambled form is dropped without a note.
            plain = PlainOf(e);
        } catch (const std::exception&) {
            return;
        }
        // The upsert keeps one row per room and pool, replacing an earlier import's entry and IP.
        c_.exec("INSERT INTO last_use (room_id, pool_id, entry_name, ip) VALUES ($1, $2, $3, $4) "
                 "ON CONFLICT (room_id, pool_id) DO UPDATE SET entry_name = EXCLUDED.entry_name, ip = EXCLUDED.ip",
                 {roomId_, pool(game, true), ScrambleText(plain, CodecKey), list_.readString(section, e)});
        ++report_.lastUses;
    }

    static QString accountKey(const QString& section, const QString& entry)
    {
        // The newline separator keeps section and entry from running together: "ab"+"c" and
        // "a"+"bc" give different keys.
        return section.toCaseFolded() + QLatin1Char('\n') + entry.toCaseFolded();
    }

    PgConnection& c_;
    QString room_;
    const IniFile& list_;
    ImportReport& report_;
    int roomId_ = 0;
    QHash<QString, int> keyPools_;          // canonical key name -> pool it came from
    QHash<QString, qint64> accounts_;       // pool + entry as in the file -> account row
    QHash<QString, qint64> stamps_;         // ip -> lease time (ms)
    // IPs whose stamp dated an account lease attempt; the stamps not in this set are reported as
    // unused.
    QSet<QString> stampsUsed_;
};

} // namespace

// DryRunDone is thrown inside the transaction body, so the transaction ends by exception and is
// rolled back. The report was filled during the run, so it still holds every count and note. Any
// other exception, such as a pool-kind clash, leaves this function.
ImportReport ImportRoomList(PgConnection& c, const QString& room, const IniFile& list, bool dryRun)
{
    ImportReport report;
    try {
        c.transaction([&] {
            Importer(c, room, list, report).run();
            if (dryRun)
                throw DryRunDone{};
        });
    } catch (const DryRunDone&) {
    }
    return report;
}

QString ImportReport::text(const QString& room) const
{
    QStringList lines;
    // One summary line, then the duplicates and the entries not imported. Each list has a count
    // heading and two-space indented items, and an empty list is left out.
    lines << QStringLiteral("Room %1: %2 new keys, %3 new accounts; taken over: %4 key leases, %5 account leases, "
                            "%6 lease times, %7 last uses")
                 .arg(room)
                 .arg(keys)
                 .arg(accounts)
                 .arg(keyLeases)
                 .arg(accountLeases)
                 .arg(stamps)
                 .arg(lastUses);
    if (!duplicates.isEmpty()) {
        lines << QStringLiteral("Already in the shared pool, left as they are (%1):").arg(duplicates.size());
        for (const QString& d : duplicates)
            lines << QStringLiteral("  ") + d;
    }
    if (!notImported.isEmpty()) {
        lines << QStringLiteral("Not imported; List.ini still holds them (%1):").arg(notImported.size());
        for (const QString& n : notImported)
            lines << QStringLiteral("  ") + n;
    }
    // The text always ends with a newline.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
