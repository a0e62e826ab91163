#include "pool/KeyPool.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "pool/GameIdentifiers.h"
#include "pool/LeaseTime.h"

#include <QMetaObject>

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
    QMetaObject::invokeMethod(const_cast<KeyPool*>(this), [this] {
        preparePosted_ = false;
        try {
            ahead_.prepare();
        } catch (...) {
            // A file that does not parse fails the next request's own load,
            // where the error belongs.
        }
    }, Qt::QueuedConnection);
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

bool KeyPool::isValidKeyLine(const QString& GameType_, const QString& CdKey_)
{
    QString t = CdKey_;
    t.remove(QLatin1Char('-')).remove(QLatin1Char(' ')).remove(QLatin1Char(':')).remove(QLatin1Char('_'));
    const CdkeyGame* game = FindCdkeyGame(GameType_);
    if (!game)
        return false;
    return std::find(game->keyLengths.begin(), game->keyLengths.end(), int(t.size())) != game->keyLengths.end();
}

bool KeyPool::isKeyLeased(const PoolFile& file, const QString& cdkey_) const
{
    return file.ini().readString(SectionUseCdkey, cdkey_).isEmpty();
}

bool KeyPool::isEveryPairLeased(const QString& name_, const PoolFile& CDKeyIni, const QStringList& CdList) const
{
    for (const QString& e : CdList)
        if (CDKeyIni.ini().readBool(name_, e, false) && isKeyLeased(CDKeyIni, e))
            return false;
    return true;
}

QString KeyPool::leaseKeyPair(PoolFile& file, const QString& name_)
{
    DebugLog(0, QStringLiteral("%1, %2").arg(QStringLiteral("Get_Cdkey"), name_));
    if (!file.exists())
        return {};
    const IniFile& ini = file.ini();
    const QStringList names = ini.keyNames(name_);
    DebugLog(0, QStringLiteral("%1, %2, %3").arg(QStringLiteral("Get_Cdkey"), name_).arg(names.size()));

    // The plain key of a usable entry, or the empty text.
    auto usableKey = [&](const QString& e) -> QString {
        if (!ini.readBool(name_, e, false) || !isKeyLeased(file, e))
            return {};
        QString plain;
        try {
            plain = PlainKeyOf(e);
        } catch (const PellixError& error) {
            LogSkippedEntry("Get_Cdkey", name_, e, error);
            return {};
        }
        return isValidKeyLine(name_, plain) ? plain : QString();
    };
    auto found = [](const QString& plain) {
        DebugLog(0, QStringLiteral("%1, %2").arg(QStringLiteral("Get_Cdkey"), plain), LogSecrets{{plain}, {}});
        return plain;
    };

    if (setup_.randomKeyOrder()) {
        if (isEveryPairLeased(name_, file, names))
            return {};
        // Draw among the flagged, free keys; a drawn key of a bad form leaves
        // the draw and the next draw is among the rest. The result is uniform
        // over the usable keys, as repeated draws over all names would be, and
        // the pick ends when none is usable. The form test (the costly part)
        // runs only for the keys drawn.
        QStringList candidates;
        for (const QString& e : names)
            if (ini.readBool(name_, e, false) && isKeyLeased(file, e))
                candidates.append(e);
        while (!candidates.isEmpty()) {
            const qsizetype i = qsizetype(drawIndex(uint32_t(candidates.size())));
            const QString plain = usableKey(candidates.at(i));
            if (!plain.isEmpty())
                return found(plain);
            candidates.swapItemsAt(i, candidates.size() - 1);
            candidates.removeLast();
        }
        return {};
    }

    for (const QString& e : names) {
        const QString plain = usableKey(e);
        if (!plain.isEmpty())
            return found(plain);
    }
    return {};
}

void KeyPool::recordKeyLease(PoolFile& file, const QString& name_, const QString& cdkey_, const QString& ip_)
{
    if (!file.exists())
        return;
    IniFile& ini = file.ini();
    ini.writeString(SectionUseCdkey, cdkey_, ip_);
    const QString lastUse = LastUseSection(name_);
    ini.eraseSection(lastUse);
    ini.writeString(lastUse, cdkey_, ip_);
    file.noteLease(name_, cdkey_, ip_);
}

bool KeyPool::releaseKeyPair(PoolFile& file, const QString& ip_)
{
    if (!file.exists())
        return false;
    return RemoveLeasesOf(file, SectionUseCdkey, ip_);
}

void KeyPool::releaseKeysOf(PoolFile& file, const QString& ip_)
{
    if (releaseKeyPair(file, ip_))
        file.requestCdkeyListRefresh();
}

QString KeyPool::keyLessee(const PoolFile& file, const QString& cdkey_) const
{
    return file.ini().readString(SectionUseCdkey, cdkey_);
}

// ---- auto-login accounts ------------------------------------------------------

bool KeyPool::isAccountLeased(const PoolFile& file, const QString& name_, const QString& id_) const
{
    return file.ini().readString(AccountLeaseSection(name_), id_).isEmpty();
}

bool KeyPool::leaseAccount(PoolFile& file, const QString& name_, QString& id_, QString& pass_, QString& uniq_num_)
{
    if (!file.exists())
        return false;
    const IniFile& ini = file.ini();
    // A key pool read as accounts would hand out keys (another PC's, or one
    // held back) as IDs with empty passwords, and lease them a second time.
    if (!IsAccountPoolName(ini, name_)) {
        DebugLog(0, QStringLiteral("Get_AutoLoginId : refused, %1 is not an account pool").arg(name_));
        return false;
    }
    const QStringList names = ini.keyNames(name_);
    DebugLog(0, QStringLiteral("%1, %2, %3").arg(QStringLiteral("Get_AutoLoginId"), name_).arg(names.size()));
    for (const QString& e : names) {
        if (!isAccountLeased(file, name_, e))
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
            const QString scrambledPass = ini.readString(name_, e);
            // The codec drops an odd last digit: "1" would read as an empty password.
            if (scrambledPass.size() % 2 != 0)
                throw PellixError(QStringLiteral("the password has an odd number of digits"));
            const QString pass = UnscrambleText(scrambledPass, CodecKey);
            id_ = id;
            pass_ = pass;
            uniq_num_ = uniq;
            return true;
        } catch (const PellixError& error) {
            LogSkippedEntry("Get_AutoLoginId", name_, e, error, ini.readString(name_, e));
        }
    }
    return false;
}

void KeyPool::recordAccountLease(PoolFile& file, const QString& name_, const QString& id_, const QString& ip_)
{
    if (!file.exists())
        return;
    releaseAccountsOf(file, ip_);
    IniFile& ini = file.ini();
    ini.writeString(AccountLeaseSection(name_), id_, ip_);
    ini.writeString(SectionIdUseTime, ip_, FormatLeaseTime(clock_.localNow()));
    file.noteLease(name_, id_, ip_);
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

bool KeyPool::releaseAccount(PoolFile& file, const QString& ip_)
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
            if (ini.keyExists(section, ip_))
                ini.deleteKey(section, ip_);
        } else if (isLeaseSection(ini, section)) {
            removed = RemoveLeasesOf(file, section, ip_) || removed;
        }
    }
    return removed;
}

void KeyPool::releaseAccountsOf(PoolFile& file, const QString& ip_)
{
    if (releaseAccount(file, ip_))
        file.requestAutoLoginListRefresh();
}

QString KeyPool::accountLessee(const PoolFile& file, const QString& name_, const QString& id_) const
{
    return file.ini().readString(AccountLeaseSection(name_), id_);
}

// ---- time-outs -----------------------------------------------------------------

void KeyPool::releaseLeasesOf(PoolFile& CDKeyIni_, const QString& ip_)
{
    IniFile& ini = CDKeyIni_.ini();
    const QStringList sections = ini.sectionNames();
    for (qsizetype i = sections.size() - 1; i >= 0; --i)
        if (isLeaseSection(ini, sections.at(i)))
            RemoveLeasesOf(CDKeyIni_, sections.at(i), ip_);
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

void KeyPool::releaseKeysOf(const QString& ip_)
{
    PoolFile file = open();
    releaseKeysOf(file, ip_);
    commit(file);
}

void KeyPool::releaseAccountsOf(const QString& ip_)
{
    PoolFile file = open();
    releaseAccountsOf(file, ip_);
    commit(file);
}
