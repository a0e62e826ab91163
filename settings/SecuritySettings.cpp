/*
 * Turns the security section of the setup file into SecuritySettings and back, giving a safe
 * reading to each bad value. From a settings value it also derives the words and sentences shown
 * about how open the room is. ReadSecuritySettings and WriteSecuritySettings share the entry names
 * and words. SecuritySettingsFile sits on top: current() stats the file on each call and rereads
 * it only when its stamp moved or the last read came too soon after a change. It keeps the
 * settings and complaints of the last read.
 */
#include "settings/SecuritySettings.h"
#include "common/DebugLog.h"
#include "common/IniFile.h"

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <ctime>
#include <sys/stat.h>

namespace {

const QString AdminHostsEntry = QStringLiteral("admin_hosts");
const QString PoolExportEntry = QStringLiteral("pool_export");
const QString CheckClientIpEntry = QStringLiteral("check_client_ip");
const QString ReplyToEntry = QStringLiteral("reply_to");
const QString AllowedOriginsEntry = QStringLiteral("allowed_origins");
const QString MaxPairsEntry = QStringLiteral("max_pairs_per_pc");

// One line per bad entry. When a list is given, the caller collects the lines, and the file cache
// compares them between reads; otherwise each line goes straight to the debug log.
void Complain(QStringList* complaints, const QString& entry, const QString& value, const QString& reading)
{
    const QString line = QStringLiteral("Get_Security : %1, %2, %3").arg(entry, value, reading);
    if (complaints)
        *complaints << line;
    else
        DebugLog(0, line);
}

// Values are written by hand or by scripts: the words ignore letter case.
bool Is(const QString& value, const char* word)
{
    return value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

} // namespace

QString PoolExportWord(PoolExport mode)
{
    switch (mode) {
    case PoolExport::All: return QStringLiteral("all");
    case PoolExport::Admin: return QStringLiteral("admin");
    case PoolExport::Off: break;
    }
    return QStringLiteral("off");
}

QString ReplyToWord(ReplyTo mode)
{
    return mode == ReplyTo::Channel ? QStringLiteral("channel") : QStringLiteral("asker");
}

SecuritySettings ReadSecuritySettings(const IniFile& ini, QStringList* complaints)
{
    SecuritySettings s;

    s.adminHostsText = ini.readString(SecuritySection, AdminHostsEntry);
    s.adminHosts = ParseIpv4RangeList(s.adminHostsText);
    if (!s.adminHosts.rejected.isEmpty())
        Complain(complaints, AdminHostsEntry, s.adminHosts.rejected.join(QLatin1Char(' ')),
                 QStringLiteral("not an IPv4 address or range, not an admin host"));

    const QString exportWord = ini.readString(SecuritySection, PoolExportEntry);
    // Anything but empty, all or off is read as admin, the middle setting; only a word other than
    // admin is reported.
    if (exportWord.isEmpty() || Is(exportWord, "all"))
        s.poolExport = PoolExport::All;
    else if (Is(exportWord, "off"))
        s.poolExport = PoolExport::Off;
    else {
        s.poolExport = PoolExport::Admin;
        if (!Is(exportWord, "admin"))
            Complain(complaints, PoolExportEntry, exportWord, QStringLiteral("unknown, read as admin"));
    }

    const QString check = ini.readString(SecuritySection, CheckClientIpEntry);
    // On unless empty or exactly "0": "yes" reads as on and is reported, while "1" reads as on
    // silently.
    s.checkClientIp = !(check.isEmpty() || check == QLatin1String("0"));
    if (!check.isEmpty() && check != QLatin1String("0") && check != QLatin1String("1"))
        Complain(complaints, CheckClientIpEntry, check, QStringLiteral("not 1 or 0, read as 1"));

    const QString replyWord = ini.readString(SecuritySection, ReplyToEntry);
    // An empty entry keeps the open default; any word other than channel sends replies to the
    // asker alone.
    if (replyWord.isEmpty() || Is(replyWord, "channel"))
        s.replyTo = ReplyTo::Channel;
    else {
        s.replyTo = ReplyTo::Asker;
        if (!Is(replyWord, "asker"))
            Complain(complaints, ReplyToEntry, replyWord, QStringLiteral("unknown, read as asker"));
    }

    s.allowedOriginsText = ini.readString(SecuritySection, AllowedOriginsEntry);
    s.allowedOrigins = ParseAllowedOrigins(s.allowedOriginsText);

    const QString pairs = ini.readString(SecuritySection, MaxPairsEntry).trimmed();
    if (!pairs.isEmpty()) {
        // One to four digits after trimming: "0" is no limit and "12" is 12, while "12345" or "-3"
        // fails the match and reads as 1.
        static const QRegularExpression number(QStringLiteral("^[0-9]{1,4}$"));
        if (number.match(pairs).hasMatch()) {
            s.maxPairsPerPc = pairs.toInt();
        } else {
            // The safe reading of a limit meant but garbled is the tightest one.
            s.maxPairsPerPc = 1;
            Complain(complaints, MaxPairsEntry, pairs, QStringLiteral("not a number from 0 to 9999, read as 1"));
        }
    }
    return s;
}

bool IsDefaultSecurity(const SecuritySettings& s)
{
    // Checks the admin hosts as written, so a text made only of rejected entries still counts as a
    // departure from the default.
    return s.adminHostsText.trimmed().isEmpty() && s.poolExport == PoolExport::All && !s.checkClientIp
           && s.replyTo == ReplyTo::Channel && s.allowedOrigins.isEmpty() && s.maxPairsPerPc == 0;
}

bool IsClosedRoom(const SecuritySettings& s)
{
    // Admin hosts, allowed origins and the pair limit do not close a room by themselves; only
    // these three settings do.
    return s.poolExport != PoolExport::All || s.checkClientIp || s.replyTo == ReplyTo::Asker;
}

QStringList ParseAllowedOrigins(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    QStringList origins;
    for (const QString& origin : text.split(separators, Qt::SkipEmptyParts))
        origins << NormalizedOrigin(origin);
    return origins;
}

QString NormalizedOrigin(const QString& origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

void WriteSecuritySettings(IniFile& ini, const SecuritySettings& s)
{
    // One line in the file whatever was pasted into the field.
    QString hosts = s.adminHostsText;
    // Control characters become blanks before simplified() collapses runs of blanks, so a pasted
    // line break cannot split the entry.
    for (QChar& c : hosts)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    ini.writeString(SecuritySection, AdminHostsEntry, hosts.simplified());
    ini.writeString(SecuritySection, PoolExportEntry, PoolExportWord(s.poolExport));
    ini.writeBool(SecuritySection, CheckClientIpEntry, s.checkClientIp);
    ini.writeString(SecuritySection, ReplyToEntry, ReplyToWord(s.replyTo));

    QString origins = s.allowedOriginsText;
    for (QChar& c : origins)
        if (c.unicode() < 32)
            c = QLatin1Char(' ');
    origins = origins.simplified();
    // A cleared origin list and a pair limit of 0 remove their key, and only when it is present,
    // so a file that never had them is left without them.
    if (!origins.isEmpty())
        ini.writeString(SecuritySection, AllowedOriginsEntry, origins);
    else if (ini.keyExists(SecuritySection, AllowedOriginsEntry))
        ini.deleteKey(SecuritySection, AllowedOriginsEntry);
    if (s.maxPairsPerPc > 0)
        ini.writeString(SecuritySection, MaxPairsEntry, QString::number(s.maxPairsPerPc));
    else if (ini.keyExists(SecuritySection, MaxPairsEntry))
        ini.deleteKey(SecuritySection, MaxPairsEntry);
}

QString SecurityModeWord(const SecuritySettings& s)
{
    // All three must be closed for "secured", while IsClosedRoom needs only one, so a closed room
    // can still be called "open" here.
    const bool secured = s.poolExport != PoolExport::All && s.checkClientIp && s.replyTo == ReplyTo::Asker;
    return secured ? QStringLiteral("secured") : QStringLiteral("open");
}

QStringList SecurityStillOpen(const SecuritySettings& s)
{
    QStringList open;
    switch (s.poolExport) {
    case PoolExport::All:
        open << QStringLiteral("pool_export=all: 어느 PC든 풀 전체(모든 키와 계정, 비밀번호 포함)를 받을 수 있습니다");
        break;
    case PoolExport::Admin:
        // Admin export with no admin hosts listed exports to nobody, so it adds no sentence.
        if (!s.adminHosts.isEmpty())
            open << QStringLiteral("pool_export=admin: 관리 PC는 풀 전체를 받을 수 있습니다");
        break;
    case PoolExport::Off:
        break;
    }
    if (!s.checkClientIp)
        open << QStringLiteral("check_client_ip=0: 어느 PC든 다른 PC의 주소로 임대, 반납, alive를 보낼 수 있습니다");
    else if (!s.adminHosts.isEmpty())
        open << QStringLiteral("check_client_ip=1: 관리 PC는 다른 PC의 주소로 임대, 반납, alive를 보낼 수 있습니다");
    if (s.replyTo == ReplyTo::Channel)
        open << QStringLiteral("reply_to=channel: 키와 계정 응답(비밀번호 포함)을 채널의 모든 PC가 듣습니다");
    // What no setting closes.
    open << QStringLiteral("각 PC는 자기 주소로 남은 키와 계정을 빌릴 수 있고, 받은 키와 비밀번호는 그 PC에서 보입니다");
    return open;
}

SecuritySettingsFile::Stamp SecuritySettingsFile::stampNow() const
{
    Stamp stamp;
    struct stat st {};
    // A file that cannot be stat'ed stamps as not existing with every field zero, so two such
    // stamps compare equal and a missing file is not reread on each call.
    if (::stat(QFile::encodeName(path_).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    stamp.changedNs = (long long)st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
    return stamp;
}

const SecuritySettings& SecuritySettingsFile::current()
{
    const Stamp now = stampNow();
    // Rereads on the first call, while the last read is not yet trusted, or when the file is
    // another one or its size or times changed.
    if (!loaded_ || racy_ || !(now == stamp_)) {
        timespec readAt {};
        ::clock_gettime(CLOCK_REALTIME, &readAt);
        QStringList complaints;
        // A missing file yields the defaults, the open room, with no complaints.
        settings_ = now.exists ? ReadSecuritySettings(IniFile(path_), &complaints) : SecuritySettings{};
        ++reads_;
        // Once per change of the file, not once per read.
        if (!loaded_ || !(now == stamp_) || complaints != complaints_)
            for (const QString& line : std::as_const(complaints))
                DebugLog(0, line);
        complaints_ = complaints;
        const long long readAtNs = (long long)readAt.tv_sec * 1000000000LL + readAt.tv_nsec;
        constexpr long long TrustAfterNs = 100'000'000;   // well beyond the file time granularity
        // Example: a file changed at 10.000 s and read at 10.050 s is 50 ms old, under the 100 ms,
        // so the next call reads it again. If it is read at 10.200 s instead, the read is trusted
        // and the stamp alone decides.
        racy_ = now.exists && readAtNs - std::max(now.modifiedNs, now.changedNs) < TrustAfterNs;
        stamp_ = now;
        loaded_ = true;
    }
    return settings_;
}
