/*
 * Reads and edits the CD-key and account sections of an open PoolFile for the operator's console,
 * changing only its in-memory INI. The readers unscramble names and stored passwords through one
 * helper and skip unreadable entries with a masked debug line. An account's lease entry holds the
 * lessee's address, and that address also keys the lessee's "ID_UseTime" stamp. So account
 * deletions and releases clear the stamp while the address can still be read, and releases are
 * noted on the PoolFile as events.
 */
#include "pool/OperatorEdits.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "common/SecretMask.h"
#include "pool/CdkeyLines.h"
#include "pool/GameIdentifiers.h"
#include "pool/KeyPool.h"

namespace OperatorEdits {

namespace {

// The values written to a CD-key entry, which ReadCdkeyRows reads back as its enabled flag.
const QString FlagOn = QStringLiteral("1");
const QString FlagOff = QStringLiteral("0");

// The entry name and the stored password are scrambled forms that anyone
// can undo, and the error may quote them: the line shows them masked.
void logSkipped(const char* operation, const QString& section, const QString& entry, const std::exception& error,
                const QString& storedPassword = {})
{
    DebugLog(0, QStringLiteral("%1 : skipped, %2, %3, %4").arg(QLatin1String(operation), section, entry, ErrorMessage(error)),
             LogSecrets{{}, {storedPassword}, {entry}});
}

// The lessee's stamp goes with the lease: a client holds one account at a
// time, so its "ID_UseTime" entry belongs to this account.
void removeStampOfLessee(PoolFile& file, const QString& section, const QString& entryName)
{
    // Reads the lease entry without removing it; an account with no lease has no address, so
    // nothing is deleted.
    const QString ip = file.ini().readString(AccountLeaseSection(section), entryName);
    if (!ip.isEmpty())
        file.ini().deleteKey(SectionIdUseTime, ip);
}

// Plain text of a stored scrambled form; a form the pool would refuse (a
// bad digit, an odd number of digits) is refused here too.
QString unscrambleStored(const QString& scrambled)
{
    QString plain = UnscrambleText(scrambled, CodecKey);
    if (!IsScrambledForm(scrambled))
        throw PellixError(QStringLiteral("'%1' is not a valid scrambled form").arg(scrambled));
    return plain;
}

} // namespace

CdkeyRows ReadCdkeyRows(const PoolFile& file, const QString& section)
{
    CdkeyRows result;
    const IniFile& ini = file.ini();
    const QStringList names = ini.keyNames(section);
    // entryCount counts every entry, skipped ones included, and num is the 1-based file position,
    // so numbers can have gaps: with three entries and the second unreadable, the rows carry 1 and
    // 3.
    result.entryCount = int(names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        QString key;
        try {
            key = unscrambleStored(name);
        } catch (const std::exception& error) {
            logSkipped("Load_CDKeyList", section, name, error);
            continue;
        }
        if (!KeyPool::isValidKeyLine(section, key))
            continue;
        CdkeyRow row;
        row.num = i + 1;
        row.entryName = name;
        row.key = key;
        row.leaseIp = ini.readString(SectionUseCdkey, name);
        row.enabled = ini.readBool(section, name, false);
        result.rows.push_back(std::move(row));
    }
    return result;
}

std::vector<AccountRow> ReadAccountRows(const PoolFile& file, const QString& section)
{
    std::vector<AccountRow> rows;
    const IniFile& ini = file.ini();
    const QStringList names = ini.keyNames(section);
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        // The ID is the text before the first underscore and the unique number the text after it;
        // a name with no underscore is unscrambled whole and keeps an empty unique number.
        const QStringList parts = name.split(QLatin1Char('_'));
        AccountRow row;
        row.num = i + 1;
        row.entryName = name;
        if (parts.size() >= 2)
            row.uniqueNumber = parts[1];
        // Read before unscrambling so that a failed entry's debug line can mask the stored
        // password as well.
        const QString storedPassword = ini.readString(section, name);
        try {
            row.id = unscrambleStored(parts[0]);
            row.password = unscrambleStored(storedPassword);
        } catch (const std::exception& error) {
            logSkipped("Load_AutoLoginID", section, name, error, storedPassword);
            continue;
        }
        row.leaseIp = ini.readString(AccountLeaseSection(section), name);
        rows.push_back(std::move(row));
    }
    return rows;
}

void SetCdkeyEnabled(PoolFile& file, const QString& section, const QString& entryName, bool enabled)
{
    file.ini().writeString(section, entryName, enabled ? FlagOn : FlagOff);
}

SavedLines SaveCdkeyLines(PoolFile& file, const QString& section, const QStringList& lines,
                          const std::vector<CdkeyRow>& listed)
{
    // SortCdkeyLines checks the lines and chooses each flag; this loop only writes the results
    // into the section.
    SortedCdkeyLines sorted = SortCdkeyLines(section, lines, listed);
    for (const CdkeyToStore& key : sorted.keys)
        file.ini().writeString(section, key.entryName, key.enabled ? FlagOn : FlagOff);
    return sorted.saved;
}

QString AddAccount(PoolFile& file, const QString& section, const QString& id, const QString& password,
                   uint32_t uniqueNumber)
{
    const QString scrambledId = ScrambleText(id, CodecKey);
    const QString scrambledPassword = ScrambleText(password, CodecKey);
    // Two adds within one millisecond, or after the tick counter wrapped,
    // must not overwrite each other.
    QString name;
    // With "<id>_7" and "<id>_8" taken, a start of 7 writes "<id>_9"; n wraps from 4294967295 to
    // 0.
    for (uint32_t n = uniqueNumber;; ++n) {
        name = scrambledId + QLatin1Char('_') + QString::number(n);
        if (!file.ini().keyExists(section, name))
            break;
        // Gives up once all 2^32 numbers are taken, that is when the next n would be the start
        // again; the error shows the ID masked.
        if (n + 1 == uniqueNumber)
            throw PellixError(QStringLiteral("No free unique number for %1 in %2").arg(MaskKeyOrId(id), section));
    }
    file.ini().writeString(section, name, scrambledPassword);
    return name;
}

void DeleteCdkeys(PoolFile& file, const QString& section, const QStringList& entryNames)
{
    for (const QString& name : entryNames)
        file.ini().deleteKey(section, name);
}

void DeleteAccounts(PoolFile& file, const QString& section, const QStringList& entryNames)
{
    for (const QString& name : entryNames) {
        // The stamp goes first because it is found through the lease entry, which this function
        // leaves in place.
        removeStampOfLessee(file, section, name);
        file.ini().deleteKey(section, name);
    }
}

void ReleaseCdkey(PoolFile& file, const QString& entryName)
{
    // Read before the delete because noteRelease needs the address; a key with no lease records no
    // event.
    const QString ip = file.ini().readString(SectionUseCdkey, entryName);
    file.ini().deleteKey(SectionUseCdkey, entryName);
    if (!ip.isEmpty())
        file.noteRelease(SectionUseCdkey, entryName, ip);
}

void ReleaseAccount(PoolFile& file, const QString& section, const QString& entryName)
{
    const QString leaseSection = AccountLeaseSection(section);
    const QString ip = file.ini().readString(leaseSection, entryName);
    // removeStampOfLessee reads this same lease entry, so it must run before the delete below.
    removeStampOfLessee(file, section, entryName);
    file.ini().deleteKey(leaseSection, entryName);
    if (!ip.isEmpty())
        file.noteRelease(leaseSection, entryName, ip);
}

QString MaskPassword(const QString& password)
{
    QString masked = password;
    // Starts at index 1, so the first character stays visible; a one-character password comes back
    // as it was.
    for (qsizetype i = 1; i < masked.size(); i += 2)
        masked[i] = QLatin1Char('*');
    return masked;
}

} // namespace OperatorEdits
