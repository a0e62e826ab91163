/*
 * Tests how the security section is read, written, matched and reported, and how it is reloaded
 * from disk. Read builds an IniFile from bytes, so most cases need no file. DebugCapture checks
 * that a bad value gives exactly one debug line and a good value gives none. The last tests use
 * SecuritySettingsFile to follow a changing cdset.ini, and SetupFile to save the security section
 * together with the setup flags.
 */
#include "common/IniFile.h"
#include "common/SafeFile.h"
#include "settings/SecuritySettings.h"
#include "settings/SetupFile.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

namespace {

// The "[security]" header is put in front, so each case holds only its entry lines with CRLF
// endings.
SecuritySettings Read(const char* security)
{
    return ReadSecuritySettings(IniFile::fromBytes(QByteArray("[security]\r\n") + security));
}

} // namespace

TEST(SecuritySettings, EachValueAndItsReading)
{
    struct Case {
        const char* entries;
        PoolExport poolExport;
        bool check;
        ReplyTo replyTo;
        const char* line;   // the one debug line after its fixed part, or none
    };
    // As the cases expect, a bad value never falls back to the open default: pool_export goes to
    // admin, check_client_ip to 1, and reply_to to asker.
    const Case cases[] = {
        // Defaults: missing, empty, or the default words.
        {"", PoolExport::All, false, ReplyTo::Channel, nullptr},
        {"pool_export=\r\ncheck_client_ip=\r\nreply_to=\r\nadmin_hosts=\r\n", PoolExport::All, false, ReplyTo::Channel, nullptr},
        {"pool_export=all\r\ncheck_client_ip=0\r\nreply_to=channel\r\n", PoolExport::All, false, ReplyTo::Channel, nullptr},
        // Every closed setting.
        {"pool_export=admin\r\ncheck_client_ip=1\r\nreply_to=asker\r\n", PoolExport::Admin, true, ReplyTo::Asker, nullptr},
        {"pool_export=off\r\n", PoolExport::Off, false, ReplyTo::Channel, nullptr},
        // Words written by hand: letter case and blanks around do not matter.
        {"POOL_EXPORT = Off \r\nReply_To=ASKER\r\n", PoolExport::Off, false, ReplyTo::Asker, nullptr},
        // Bad values take the safe reading, one line naming the entry.
        {"pool_export=everyone\r\n", PoolExport::Admin, false, ReplyTo::Channel,
         "pool_export, everyone, unknown, read as admin"},
        {"pool_export=al l\r\n", PoolExport::Admin, false, ReplyTo::Channel,
         "pool_export, al l, unknown, read as admin"},
        {"check_client_ip=yes\r\n", PoolExport::All, true, ReplyTo::Channel,
         "check_client_ip, yes, not 1 or 0, read as 1"},
        {"check_client_ip=off\r\n", PoolExport::All, true, ReplyTo::Channel,
         "check_client_ip, off, not 1 or 0, read as 1"},
        {"check_client_ip=2\r\n", PoolExport::All, true, ReplyTo::Channel,
         "check_client_ip, 2, not 1 or 0, read as 1"},
        {"reply_to=me\r\n", PoolExport::All, false, ReplyTo::Asker,
         "reply_to, me, unknown, read as asker"},
        {"reply_to=broadcast\r\n", PoolExport::All, false, ReplyTo::Asker,
         "reply_to, broadcast, unknown, read as asker"},
        {"admin_hosts=10.0.0.5, 10.0.0.300, 10.0.0.0/33, pc-5\r\n", PoolExport::All, false, ReplyTo::Channel,
         "admin_hosts, 10.0.0.300 10.0.0.0/33 pc-5, not an IPv4 address or range, not an admin host"},
    };
    for (const Case& c : cases) {
        // The capture is created before the read, so any debug line the read emits lands in this
        // case's list.
        DebugCapture log;
        const SecuritySettings s = Read(c.entries);
        EXPECT_EQ(s.poolExport, c.poolExport) << c.entries;
        EXPECT_EQ(s.checkClientIp, c.check) << c.entries;
        EXPECT_EQ(s.replyTo, c.replyTo) << c.entries;
        // The whole list is compared, so the check fails on a missing line and also on any extra
        // line. The expected line is the shared prefix, then the security-setting part, then the
        // case text.
        EXPECT_EQ(log.lines(), c.line ? QStringList{DebugText::Prefix + DebugText::SecuritySetting + QString::fromUtf8(c.line)}
                                      : QStringList{})
            << c.entries;
    }
}

TEST(SecuritySettings, OriginsAndThePairLimit)
{
    struct Case {
        const char* entries;
        QStringList origins;
        int maxPairs;
        const char* line;   // the one debug line after its fixed part, or none
    };
    // Going by the second case, an origin has its letters lowered and its trailing slash dropped,
    // and origins may be separated by a space or a semicolon. An unset limit reads as 0, and a
    // value outside 0 to 9999 or not a number reads as 1. Blanks around a number are allowed.
    const Case cases[] = {
        {"", {}, 0, nullptr},
        {"allowed_origins=https://Admin.Room.lan/ http://10.231.0.2:8080;\r\nmax_pairs_per_pc=2\r\n",
         {"https://admin.room.lan", "http://10.231.0.2:8080"}, 2, nullptr},
        {"max_pairs_per_pc=0\r\n", {}, 0, nullptr},
        {"max_pairs_per_pc= 3 \r\n", {}, 3, nullptr},
        {"max_pairs_per_pc=two\r\n", {}, 1, "max_pairs_per_pc, two, not a number from 0 to 9999, read as 1"},
        {"max_pairs_per_pc=-2\r\n", {}, 1, "max_pairs_per_pc, -2, not a number from 0 to 9999, read as 1"},
        {"max_pairs_per_pc=99999\r\n", {}, 1, "max_pairs_per_pc, 99999, not a number from 0 to 9999, read as 1"},
    };
    for (const Case& c : cases) {
        DebugCapture log;
        const SecuritySettings s = Read(c.entries);
        EXPECT_EQ(s.allowedOrigins, c.origins) << c.entries;
        EXPECT_EQ(s.maxPairsPerPc, c.maxPairs) << c.entries;
        EXPECT_EQ(log.lines(), c.line ? QStringList{DebugText::Prefix + DebugText::SecuritySetting + QString::fromUtf8(c.line)}
                                      : QStringList{})
            << c.entries;
    }
}

// Saved untouched, the newer entries stay out of the file; set, they are
// written, and cleared, they go again.
TEST(SecuritySettings, NewerEntriesAreWrittenOnlyWhenSet)
{
    IniFile ini;
    SecuritySettings s;
    WriteSecuritySettings(ini, s);
    // Saving settings that were never touched writes only these four keys, in this order, and
    // leaves out allowed_origins and max_pairs_per_pc.
    EXPECT_EQ(ini.keyNames(SecuritySection), (QStringList{"admin_hosts", "pool_export", "check_client_ip", "reply_to"}));
    s.allowedOriginsText = "https://a.lan\nhttps://b.lan";
    s.maxPairsPerPc = 2;
    WriteSecuritySettings(ini, s);
    // The newline between the two origins is written as a single space.
    EXPECT_EQ(ini.readString(SecuritySection, "allowed_origins"), "https://a.lan https://b.lan");
    EXPECT_EQ(ini.readString(SecuritySection, "max_pairs_per_pc"), "2");
    // Writing the defaults again removes both newer keys rather than writing them empty.
    WriteSecuritySettings(ini, SecuritySettings{});
    EXPECT_FALSE(ini.keyExists(SecuritySection, "allowed_origins"));
    EXPECT_FALSE(ini.keyExists(SecuritySection, "max_pairs_per_pc"));
}

TEST(SecuritySettings, AdminHostsFromTheFileOnly)
{
    const SecuritySettings s = Read("admin_hosts=10.0.0.5, 10.0.0.300, 10.0.1.0/29\r\n");
    EXPECT_EQ(s.adminHostsText, "10.0.0.5, 10.0.0.300, 10.0.1.0/29");
    EXPECT_TRUE(s.isAdminHost("10.0.0.5"));
    EXPECT_TRUE(s.isAdminHost("10.0.1.7"));
    EXPECT_FALSE(s.isAdminHost("10.0.0.44"));   // the malformed item matches nothing
    EXPECT_FALSE(s.isAdminHost("10.0.1.8"));
    // Nobody is an admin host by default, the server's own addresses included.
    const SecuritySettings none = Read("");
    // The empty string is tested as well, so an unknown peer address cannot match an empty list.
    for (const char* address : {"127.0.0.1", "10.0.0.1", "0.0.0.0", ""})
        EXPECT_FALSE(none.isAdminHost(address)) << address;
}

TEST(SecuritySettings, ModeWordAndWhatIsStillOpen)
{
    struct Case {
        const char* entries;
        const char* word;
        QStringList openEntries;   // the settings the tooltip names as open
    };
    // The word is "secured" only when all three entries are closed: pool_export is admin or off,
    // check_client_ip is 1, and reply_to is asker. Each entry that is still open is named.
    const Case cases[] = {
        {"", "open", {"pool_export=all", "check_client_ip=0", "reply_to=channel"}},
        {"pool_export=admin\r\ncheck_client_ip=1\r\n", "open", {"reply_to=channel"}},
        {"pool_export=all\r\ncheck_client_ip=1\r\nreply_to=asker\r\n", "open", {"pool_export=all"}},
        {"pool_export=off\r\ncheck_client_ip=0\r\nreply_to=asker\r\n", "open", {"check_client_ip=0"}},
        {"pool_export=off\r\ncheck_client_ip=1\r\nreply_to=asker\r\n", "secured", {}},
        {"pool_export=admin\r\ncheck_client_ip=1\r\nreply_to=asker\r\n", "secured", {}},
        // What admin hosts may do is named too.
        {"pool_export=admin\r\ncheck_client_ip=1\r\nreply_to=asker\r\nadmin_hosts=10.0.0.5\r\n", "secured",
         {"pool_export=admin", "check_client_ip=1"}},
        // A bad word reads safe: it counts as closed.
        {"pool_export=x\r\ncheck_client_ip=x\r\nreply_to=x\r\n", "secured", {}},
    };
    for (const Case& c : cases) {
        const SecuritySettings s = Read(c.entries);
        EXPECT_EQ(SecurityModeWord(s), c.word) << c.entries;
        QStringList named;
        // Only lines that contain '=' name a setting. The text before the first ':' is the entry
        // name, which lets the tooltip's other lines be left out.
        for (const QString& line : SecurityStillOpen(s))
            if (line.contains(QLatin1Char('=')))
                named << line.section(QLatin1Char(':'), 0, 0);
        EXPECT_EQ(named, c.openEntries) << c.entries;
    }
}

TEST(SecuritySettingsFile, AChangedFileAppliesToTheNextCallAndIsReportedOncePerChange)
{
    TempFolder dir;
    SecuritySettingsFile file(dir.file("cdset.ini"));
    // The file does not exist yet, so current() gives the defaults.
    EXPECT_EQ(file.current().poolExport, PoolExport::All);   // no file: defaults

    DebugCapture log;
    dir.write("cdset.ini", "[security]\r\npool_export=admin\r\n");
    EXPECT_EQ(file.current().poolExport, PoolExport::Admin);
    // Same size, written in place at once: still seen.
    dir.write("cdset.ini", "[security]\r\npool_export=whom\r\n");
    // The unknown word is read as admin on every call, but the check at the end expects it to be
    // reported only once over these five calls.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(file.current().poolExport, PoolExport::Admin);
    dir.write("cdset.ini", "[security]\r\npool_export=offf\r\n");
    EXPECT_EQ(file.current().poolExport, PoolExport::Admin);
    dir.write("cdset.ini", "[security]\r\npool_export=off\r\n");
    EXPECT_EQ(file.current().poolExport, PoolExport::Off);
    // An atomic replacement of the file is picked up by the next call just as an in-place write
    // is.
    WriteFileAtomically(dir.file("cdset.ini"), "[security]\r\npool_export=all\r\n");
    EXPECT_EQ(file.current().poolExport, PoolExport::All);
    // Exactly two lines are expected, one for each bad write, however often current() was called
    // in between.
    EXPECT_EQ(log.lines(), (QStringList{DebugText::Prefix + DebugText::SecuritySetting + "pool_export, whom, unknown, read as admin",
                                        DebugText::Prefix + DebugText::SecuritySetting + "pool_export, offf, unknown, read as admin"}));

    // Once the file is removed, current() goes back to the defaults and does not keep the last
    // reading.
    QFile::remove(dir.file("cdset.ini"));
    EXPECT_EQ(file.current().poolExport, PoolExport::All);
}

TEST(SecuritySettingsFile, AnUnchangedFileIsReadOnceItsStampCanBeTrusted)
{
    TempFolder dir;
    dir.write("cdset.ini", "[security]\r\nreply_to=asker\r\n");
    SecuritySettingsFile file(dir.file("cdset.ini"));
    EXPECT_EQ(file.current().replyTo, ReplyTo::Asker);
    // Just written: read again until the change lies clearly in the past.
    QThread::msleep(150);
    file.current();
    const int reads = file.readCount();
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(file.current().replyTo, ReplyTo::Asker);
    // A hundred calls on the unchanged file must not raise the read count at all.
    EXPECT_EQ(file.readCount(), reads);
}

TEST(SetupFile, SecuritySavedWithTheFlagsEvenWhenTheHourIsBad)
{
    TempFolder dir;
    const SetupFile setup(dir.file("cdset.ini"));
    SecuritySettings s;
    // With default security settings, only the setup section is written, byte for byte as before.
    setup.save(true, false, "12", s);   // defaults: the file as it always was
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=1\r\ncheck_use_timeout=0\r\ntimeout_hour=12\r\n");

    s.adminHostsText = QStringLiteral(" 10.0.0.5,\n10.0.0.0/29 ");
    s.poolExport = PoolExport::Admin;
    s.checkClientIp = true;
    s.replyTo = ReplyTo::Asker;
    setup.save(true, true, "24", s);
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=1\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n"
                                     "[security]\r\nadmin_hosts=10.0.0.5, 10.0.0.0/29\r\npool_export=admin\r\n"
                                     "check_client_ip=1\r\nreply_to=asker\r\n");

    s.poolExport = PoolExport::Off;
    // The empty hour makes save throw, yet the next lines expect pool_export=off on disk with
    // timeout_hour still 24. The flags and security are saved, and only the hour is skipped.
    EXPECT_ANY_THROW(setup.save(false, true, "", s));
    const SecuritySettings back = ReadSecuritySettings(IniFile(dir.file("cdset.ini")));
    EXPECT_EQ(back.poolExport, PoolExport::Off);
    EXPECT_EQ(IniFile(dir.file("cdset.ini")).readInteger("setup", "timeout_hour", 0), 24);

    // Back to open: written, so the file says so.
    setup.save(true, true, "24", SecuritySettings{});
    EXPECT_TRUE(dir.read("cdset.ini").endsWith("[security]\r\nadmin_hosts=\r\npool_export=all\r\n"
                                               "check_client_ip=0\r\nreply_to=channel\r\n"));
}
