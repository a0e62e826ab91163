#pragma once

#include "common/Ipv4Ranges.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

class IniFile;

// Who may have the whole pool: any PC, only admin hosts (to the asker
// alone), or nobody.
// (The order is the settings dialog's order of choices.)
enum class PoolExport { All, Admin, Off };
// Who hears a key or account reply: every PC on the reply channel, or only
// the PC that asked.
enum class ReplyTo { Channel, Asker };

// The room's security settings, section "security" of cdset.ini. The
// defaults leave the server as open as it always was, so an existing room
// keeps working until its operator closes it.
struct SecuritySettings {
    QString adminHostsText;     // "admin_hosts" as written
    Ipv4RangeList adminHosts;
    PoolExport poolExport = PoolExport::All;
    bool checkClientIp = false;
    ReplyTo replyTo = ReplyTo::Channel;
    // Origins (web pages, "null", file://, extensions) that may open a
    // WebSocket while the room is closed, as written ("allowed_origins"),
    // and as read: each lower-case, without a trailing slash.
    QString allowedOriginsText;
    QStringList allowedOrigins;
    // Key pairs of one game one PC may hold at a time; 0: no limit.
    int maxPairsPerPc = 0;

    // The server's own addresses are no admin hosts unless listed.
    bool isAdminHost(const QString& address) const { return adminHosts.contains(address); }
};

inline const QString SecuritySection = QStringLiteral("security");

// Reads the entries. A missing entry, or one with an empty value,
// reads as its default. A bad value takes the safe reading, with one debug
// line naming the entry: malformed admin hosts are no admin hosts, an
// unknown export word is "admin", a check flag other than 1 or 0 is on, an
// unknown reply word is "asker", a pair limit that is not a whole number
// from 0 to 9999 is 1.
// The lines go to `complaints` when given, else to the debug log.
SecuritySettings ReadSecuritySettings(const IniFile& ini, QStringList* complaints = nullptr);

// Closed: any of the settings departs from the open default (pool export
// other than "all", the client address check on, replies to the asker).
bool IsClosedRoom(const SecuritySettings& settings);

// An Origin as the list holds it: lower-case, without a trailing slash.
QString NormalizedOrigin(const QString& origin);
// allowed_origins as written: items separated by commas, semicolons or blanks.
QStringList ParseAllowedOrigins(const QString& text);

// Every setting at its default (no admin hosts).
bool IsDefaultSecurity(const SecuritySettings& settings);

// Writes the entries as the dialog saves them; the newer ones only when
// they are set, so a file saved with them untouched stays as it was.
void WriteSecuritySettings(IniFile& ini, const SecuritySettings& settings);

QString PoolExportWord(PoolExport mode);   // "all", "admin", "off"
QString ReplyToWord(ReplyTo mode);         // "channel", "asker"

// "secured" when the pool export is not "all", the client address check is
// on and replies go to the asker; "open" otherwise.
QString SecurityModeWord(const SecuritySettings& settings);
// One sentence per thing a PC of the room can still do that the operator
// may not want (for the status line's tooltip).
QStringList SecurityStillOpen(const SecuritySettings& settings);

// cdset.ini's security settings as of the last change of the file. Each
// call looks at the file (one stat) and reads it again only when it is
// another file or its size or times changed, so a saved change applies to
// the next request, and a bad value is reported once per change of the
// file rather than once per request. File times are coarse (a few ms): a
// file read soon after it was changed is read again at the next call, until
// a read lies clearly after the change, so two quick writes of the same
// size are never mistaken for one. Main thread only.
class SecuritySettingsFile {
public:
    explicit SecuritySettingsFile(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }

    const SecuritySettings& current();
    // How often the file was read (tests and benchmarks check the cache).
    int readCount() const { return reads_; }

private:
    struct Stamp {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        long long changedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampNow() const;

    QString path_;
    bool loaded_ = false;
    bool racy_ = false;   // read too soon after its change to trust the stamp
    Stamp stamp_;
    SecuritySettings settings_;
    QStringList complaints_;   // of the last reading
    int reads_ = 0;
};
