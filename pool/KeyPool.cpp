#include "pool/KeyPool.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "pool/GameIdentifiers.h"
#include "pool/LeaseTime.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// The entry name is the key's identity: the caller scrambles the plain text
// we return to name the lease. An entry that does not come back as itself
// would be leased under another name and stay free in its pool for ever.
QString PlainKeyOf(const QString& entry)
{
    QString plain = UnscrambleText(entry, CodecKey);   // conversion error on a bad digit
    if (!IsScrambledForm(entry))
        throw PellixError(QStringLiteral("'%1' is not a valid scrambled form").arg(entry));
    return plain;
}

// Deletes, last to first, the entries of the lease section whose value is
// exactly ip.
bool RemoveLeasesOf(PoolFile& file, const QString& section, const QString& ip)
{
    IniFile& ini = file.ini();
    const QStringList names = ini.keyNames(section);
    bool removed = false;
    for (qsizetype i = names.size() - 1; i >= 0; --i) {
        if (ini.readString(section, names.at(i)) == ip) {
            ini.deleteKey(section, names.at(i));
            file.noteRelease(section, names.at(i), ip);
            removed = true;
        }
    }
    return removed;
}

// The entry name and the stored password are scrambled forms that anyone
// can undo, and the error may quote them: the line shows them masked.
void LogSkippedEntry(const char* operation, const QString& section, const QString& entry, const PellixError& error,
                     const QString& storedPassword = {})
{
    DebugLog(0, QStringLiteral("%1 : skipped, %2, %3, %4").arg(QLatin1String(operation), section, entry, error.message()),
             LogSecrets{{}, {storedPassword}, {entry}});
}

} // namespace

KeyPool::KeyPool(QString listPath, SetupFile setup, const Clock& clock, QObject* parent)
    : QObject(parent), listPath_(std::move(listPath)), ahead_(listPath_), setup_(std::move(setup)), clock_(clock)
{
}

KeyPool::~KeyPool() = default;

void KeyPool::setRandomSource(RandomSource source)
{
    random_ = std::move(source);
}

uint32_t KeyPool::drawIndex(uint32_t bound)
{
    if (random_)
        return random_(bound) % bound;
    std::mt19937_64 generator(clock_.highResolutionCounter());
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
}

// ---- transactions ----------------------------------------------------------

PoolFile KeyPool::open() const
{
    PoolFile file = ahead_.open();
    prepareNextOpen();
    return file;
}

void KeyPool::retire(PoolFile&& file)
{
    ahead_.retire(std::move(file));
    prepareNextOpen();
}

void KeyPool::prepareNextOpen() const
{
    // Queued: it runs once the current request is done and its reply has
    // left; one pending at a time however many operations open the file.
    if (preparePosted_)
        return;
    preparePosted_ = true;
    QMetaObject::invokeMethod(const_cast<KeyPool*>(this), [this] { prepareNow(); }, Qt::QueuedConnection);
}

void KeyPool::prepareNow() const
{
    preparePosted_ = false;
    try {
        ahead_.prepare();
    } catch (...) {
        // A file that does not parse fails the next request's own load,
        // where the error belongs.
    }
    // Just saved: one more look once the filesystem's clock has moved on,
    // so that the next request needs only a stat.
    if (ahead_.awaitsTick() && !preparePosted_) {
        preparePosted_ = true;
        QTimer::singleShot(25, const_cast<KeyPool*>(this), [this] { prepareNow(); });
    }
}

void KeyPool::commit(PoolFile& file)
{
    file.commit();
    PoolLists lists;
    lists.setFlag(PoolList::Keys, file.pendingCdkeyListRefreshes() > 0);
    lists.setFlag(PoolList::Accounts, file.pendingAutoLoginListRefreshes() > 0);
    file.clearPendingRefreshes();
    if (lists)
        emit changed(lists);
}

// ---- CD keys -----------------------------------------------------------------

bool KeyPool::isValidKeyLine(const QString& game, const QString& keyLine)
{
    QString t = keyLine;
    t.remove(QLatin1Char('-')).remove(QLatin1Char(' ')).remove(QLatin1Char(':')).remove(QLatin1Char('_'));
    const CdkeyGame* known = FindCdkeyGame(game);
    if (!known)
        return false;
    return std::find(known->keyLengths.begin(), known->keyLengths.end(), int(t.size())) != known->keyLengths.end();
}

bool KeyPool::isKeyFree(const PoolFile& file, const QString& entryName) const
{
    return file.ini().readString(SectionUseCdkey, entryName).isEmpty();
}

bool KeyPool::isEveryPairLeased(const QString& pool, const PoolFile& file, const QStringList& entryNames) const
{
    for (const QString& e : entryNames)
        if (file.ini().readBool(pool, e, false) && isKeyFree(file, e))
            return false;
    return true;
}

QString KeyPool::leaseKeyPair(PoolFile& file, const QString& pool)
{
    const std::optional<PickedKey> picked = pickKey(file, pool, setup_.randomKeyOrder());
    return picked ? picked->plain : QString();
}

std::optional<KeyPool::PickedKey> KeyPool::pickKey(PoolFile& file, const QString& pool, bool random)
{
    DebugLog(0, QStringLiteral("%1, %2").arg(QStringLiteral("Get_Cdkey"), pool));
    if (!file.exists())
        return std::nullopt;
    const IniFile& ini = file.ini();
    const QStringList names = ini.keyNames(pool);
    DebugLog(0, QStringLiteral("%1, %2, %3").arg(QStringLiteral("Get_Cdkey"), pool).arg(names.size()));

    // The plain key of a usable entry, or the empty text.
    auto usableKey = [&](const QString& e) -> QString {
        if (!ini.readBool(pool, e, false) || !isKeyFree(file, e))
            return {};
        QString plain;
        try {
            plain = PlainKeyOf(e);
        } catch (const PellixError& error) {
            LogSkippedEntry("Get_Cdkey", pool, e, error);
            return {};
        }
        return isValidKeyLine(pool, plain) ? plain : QString();
    };
    auto found = [](const QString& entry, const QString& plain) {
        DebugLog(0, QStringLiteral("%1, %2").arg(QStringLiteral("Get_Cdkey"), plain), LogSecrets{{plain}, {}});
        return PickedKey{entry, plain};
    };

    if (random) {
        if (isEveryPairLeased(pool, file, names))
            return std::nullopt;
        // Draw among the flagged, free keys; a drawn key of a bad form leaves
        // the draw and the next draw is among the rest. The result is uniform
        // over the usable keys, as repeated draws over all names would be, and
        // the pick ends when none is usable. The form test (the costly part)
        // runs only for the keys drawn.
        QStringList candidates;
        for (const QString& e : names)
            if (ini.readBool(pool, e, false) && isKeyFree(file, e))
                candidates.append(e);
        while (!candidates.isEmpty()) {
            const qsizetype i = qsizetype(drawIndex(uint32_t(candidates.size())));
            const QString plain = usableKey(candidates.at(i));
            if (!plain.isEmpty())
                return found(candidates.at(i), plain);
            candidates.swapItemsAt(i, candidates.size() - 1);
            candidates.removeLast();
        }
        return std::nullopt;
    }

    for (const QString& e : names) {
        const QString plain = usableKey(e);
        if (!plain.isEmpty())
            return found(e, plain);
    }
    return std::nullopt;
}

void KeyPool::recordKeyLease(PoolFile& file, const QString& pool, const QString& entryName, const QString& ip)
{
    if (!file.exists())
        return;
    IniFile& ini = file.ini();
    ini.writeString(SectionUseCdkey, entryName, ip);
    const QString lastUse = LastUseSection(pool);
    ini.eraseSection(lastUse);
    ini.writeString(lastUse, entryName, ip);
    file.noteLease(pool, entryName, ip);
}

bool KeyPool::releaseKeyPair(PoolFile& file, const QString& ip)
{
    if (!file.exists())
        return false;
    return RemoveLeasesOf(file, SectionUseCdkey, ip);
}

void KeyPool::releaseKeysOf(PoolFile& file, const QString& ip)
{
    if (releaseKeyPair(file, ip))
        file.requestCdkeyListRefresh();
}

QString KeyPool::keyLessee(const PoolFile& file, const QString& entryName) const
{
    return file.ini().readString(SectionUseCdkey, entryName);
}

// ---- auto-login accounts ------------------------------------------------------

bool KeyPool::isAccountFree(const PoolFile& file, const QString& pool, const QString& entryName) const
{
    return file.ini().readString(AccountLeaseSection(pool), entryName).isEmpty();
}

bool KeyPool::leaseAccount(PoolFile& file, const QString& pool, QString& id, QString& password, QString& uniqueNumber)
{
    const std::optional<PickedAccount> picked = pickAccount(file, pool);
    if (!picked)
        return false;
    id = picked->id;
    password = picked->pass;
    uniqueNumber = picked->uniqueNumber;
    return true;
}

std::optional<KeyPool::PickedAccount> KeyPool::pickAccount(PoolFile& file, const QString& pool)
{
    if (!file.exists())
        return std::nullopt;
    const IniFile& ini = file.ini();
    // A key pool read as accounts would hand out keys (another PC's, or one
    // held back) as IDs with empty passwords, and lease them a second time.
    if (!IsAccountPoolName(ini, pool)) {
        DebugLog(0, QStringLiteral("Get_AutoLoginId : refused, %1 is not an account pool").arg(pool));
        return std::nullopt;
    }
    const QStringList names = ini.keyNames(pool);
    DebugLog(0, QStringLiteral("%1, %2, %3").arg(QStringLiteral("Get_AutoLoginId"), pool).arg(names.size()));
    for (const QString& e : names) {
        if (!isAccountFree(file, pool, e))
            continue;
        try {
            const QStringList parts = e.split(QLatin1Char('_'));
            const QString id = PlainKeyOf(parts.at(0));
            const QString uniq = parts.size() >= 2 ? parts.at(1) : QString();
            // The caller rebuilds the entry name from the ID and the number to
            // name the lease; a name that does not come back the same way
            // would be leased under another name and stay free.
            const QString rebuilt = uniq.isEmpty() ? parts.at(0) : parts.at(0) + QLatin1Char('_') + uniq;
            if (rebuilt != e)
                throw PellixError(QStringLiteral("'%1' is not a valid account entry name").arg(e));
            const QString scrambledPass = ini.readString(pool, e);
            // The codec drops an odd last digit: "1" would read as an empty password.
            if (scrambledPass.size() % 2 != 0)
                throw PellixError(QStringLiteral("the password has an odd number of digits"));
            const QString pass = UnscrambleText(scrambledPass, CodecKey);
            return PickedAccount{e, id, pass, uniq};
        } catch (const PellixError& error) {
            LogSkippedEntry("Get_AutoLoginId", pool, e, error, ini.readString(pool, e));
        }
    }
    return std::nullopt;
}

void KeyPool::recordAccountLease(PoolFile& file, const QString& pool, const QString& entryName, const QString& ip)
{
    if (!file.exists())
        return;
    releaseAccountsOf(file, ip);
    IniFile& ini = file.ini();
    ini.writeString(AccountLeaseSection(pool), entryName, ip);
    ini.writeString(SectionIdUseTime, ip, FormatLeaseTime(clock_.localNow()));
    file.noteLease(pool, entryName, ip);
}

// Only lease sections are swept: a pool's values are flags and scrambled
// passwords, and an IP text such as "1" must never match and delete them.
bool KeyPool::isLeaseSection(const IniFile& ini, const QString& section) const
{
    if (section.contains(LastUseCdkeyMark))
        return false;
    if (section.compare(SectionUseCdkey, Qt::CaseInsensitive) == 0)
        return true;
    return section.size() > AccountLeasePrefix.size()
        && section.startsWith(AccountLeasePrefix, Qt::CaseInsensitive)
        && ini.sectionExists(section.mid(AccountLeasePrefix.size()));
}

bool KeyPool::releaseAccount(PoolFile& file, const QString& ip)
{
    if (!file.exists())
        return false;
    IniFile& ini = file.ini();
    const QStringList sections = ini.sectionNames();
    bool removed = false;
    for (qsizetype i = sections.size() - 1; i >= 0; --i) {
        const QString& section = sections.at(i);
        if (section.contains(LastUseCdkeyMark))
            continue;
        if (section.compare(SectionIdUseTime, Qt::CaseInsensitive) == 0) {
            if (ini.keyExists(section, ip))
                ini.deleteKey(section, ip);
        } else if (isLeaseSection(ini, section)) {
            removed = RemoveLeasesOf(file, section, ip) || removed;
        }
    }
    return removed;
}

void KeyPool::releaseAccountsOf(PoolFile& file, const QString& ip)
{
    if (releaseAccount(file, ip))
        file.requestAutoLoginListRefresh();
}

QString KeyPool::accountLessee(const PoolFile& file, const QString& pool, const QString& entryName) const
{
    return file.ini().readString(AccountLeaseSection(pool), entryName);
}

// ---- time-outs -----------------------------------------------------------------

void KeyPool::releaseLeasesOf(PoolFile& file, const QString& ip)
{
    IniFile& ini = file.ini();
    const QStringList sections = ini.sectionNames();
    for (qsizetype i = sections.size() - 1; i >= 0; --i)
        if (isLeaseSection(ini, sections.at(i)))
            RemoveLeasesOf(file, sections.at(i), ip);
}

void KeyPool::releaseTimedOutLeases(PoolFile& file)
{
    if (!setup_.checksLeaseTimeOut())
        return;
    const int limit = setup_.timeOutHours();
    const QDateTime now = clock_.localNow();
    IniFile& ini = file.ini();
    const QStringList clients = ini.keyNames(SectionIdUseTime);
    for (const QString& ip : clients) {
        const QString stamp = ini.readString(SectionIdUseTime, ip);
        if (stamp.isEmpty())
            continue;
        const std::optional<QDateTime> leased = TryParseLeaseTime(stamp);
        if (!leased) {
            // One bad stamp must not switch time-outs off for the whole room.
            DebugLog(0, QStringLiteral("Timer_Check_TimeOutTimer : '%1' is not a valid date and time, %2").arg(stamp, ip));
            continue;
        }
        if (LeaseAgeHours(*leased, now) > limit) {
            releaseLeasesOf(file, ip);
            ini.deleteKey(SectionIdUseTime, ip);
            file.requestAutoLoginListRefresh();
        }
    }
}

void KeyPool::sweepTimedOutLeases()
{
    if (!setup_.checksLeaseTimeOut())
        return;   // nothing to judge: spare the load of List.ini every minute
    PoolFile file = open();
    releaseTimedOutLeases(file);
    commit(file);
}

// ---- one-shot wrappers --------------------------------------------------------

void KeyPool::releaseKeysOf(const QString& ip)
{
    PoolFile file = open();
    releaseKeysOf(file, ip);
    commit(file);
}

void KeyPool::releaseAccountsOf(const QString& ip)
{
    PoolFile file = open();
    releaseAccountsOf(file, ip);
    commit(file);
}
