/*
 * Tests the account side of KeyPool on a List.ini fixture: picking the first free account of a
 * game section, recording a lease under the rebuilt entry name with an ID_UseTime stamp, and the
 * sweeps that end an IP's leases. Entries are a scrambled ID, an optional plain "_" suffix and a
 * scrambled password. The helpers below mirror the dispatcher, which asks leaseAccount for a pick
 * and then records the lease on the same PoolFile.
 */
#include "tests/pool/PoolTestSupport.h"
#include "tests/support/DebugTexts.h"

#include <gtest/gtest.h>

namespace {

// Builds one pool line: the scrambled ID, then "_" and the unscrambled uniq when uniq is not
// empty, then "=" and the scrambled password; ("a","1","p") gives S("a") + "_1=" + S("p").
QString Account(const QString& id, const QString& uniq, const QString& pass)
{
    return S(id) + (uniq.isEmpty() ? QString() : "_" + uniq) + "=" + S(pass) + "\n";
}

struct Pick {
    bool found = false;
    QString id, pass, uniq;
};

// Only looks up a free account; as the first test checks, the picked account is still free
// afterwards.
Pick GetAccount(PoolFixture& fx, PoolFile& tx, const QString& game)
{
    Pick p;
    p.found = fx.pool->leaseAccount(tx, game, p.id, p.pass, p.uniq);
    return p;
}

// The dispatcher's account request: pick, rebuild the entry name, lease.
Pick LeaseAccount(PoolFixture& fx, PoolFile& tx, const QString& game, const QString& ip)
{
    Pick p = GetAccount(fx, tx, game);
    // The entry name is rebuilt from the decoded ID: S(id) alone when uniq is empty, else S(id) +
    // "_" + uniq, the same name Account() wrote.
    if (p.found)
        fx.pool->recordAccountLease(tx, game, p.uniq.isEmpty() ? S(p.id) : S(p.id) + "_" + p.uniq, ip);
    return p;
}

} // namespace

TEST(leaseAccount, FirstFreeAccountInFileOrder)
{
    PoolFixture fx;
    // alpha is leased in UseSteam under S("alpha") + "_100", with its suffix in plain text, so the
    // scan in file order takes bravo.
    fx.writeList("[Steam]\n" + Account("alpha", "100", "pa") + Account("bravo", "", "pb") + Account("charlie", "300", "pc")
                 + "[UseSteam]\n" + S("alpha") + "_100=10.0.0.1\n");
    DebugCapture log;
    PoolFile tx = fx.pool->open();
    Pick p = GetAccount(fx, tx, "Steam");
    EXPECT_TRUE(p.found);
    EXPECT_EQ(p.id, "bravo");
    EXPECT_EQ(p.pass, "pb");
    EXPECT_EQ(p.uniq, "");
    // The single debug line names the game and the count of entries in its section, 3.
    EXPECT_EQ(log.lines(), QStringList{DebugText::Prefix + DebugText::AccountLease + "Steam, 3"});
    EXPECT_TRUE(fx.pool->isAccountFree(tx, "Steam", S("bravo")));
    EXPECT_EQ(fx.pool->accountLessee(tx, "Steam", S("alpha") + "_100"), "10.0.0.1");
}

TEST(recordAccountLease, LeaseUnderTheRebuiltEntryNameWithOneTimeStamp)
{
    PoolFixture fx;
    fx.writeList("[Steam]\n" + Account("steamuser01", "4711", "pa$$w0rd") + Account("plain", "", "pw")
                 + "[ID_UseTime]\n10.0.0.5=2020-01-01 00:00:00\n10.0.0.6=2020-01-01 00:00:00\n");
    // A fixed clock lets the stamp be compared exactly, in the form "2024-04-06 15:04:05".
    fx.clock.now = QDateTime(QDate(2024, 4, 6), QTime(15, 4, 5));
    PoolFile tx = fx.pool->open();
    EXPECT_EQ(LeaseAccount(fx, tx, "Steam", "10.0.0.5").id, "steamuser01");
    EXPECT_EQ(LeaseAccount(fx, tx, "Steam", "10.0.0.6").id, "plain");
    EXPECT_FALSE(GetAccount(fx, tx, "Steam").found);
    fx.pool->commit(tx);
    const IniFile ini = fx.reload();
    // The literal is the scrambled form CheckVectors lists for steamuser01, followed by the plain
    // suffix _4711.
    EXPECT_EQ(ini.readString("UseSteam", "28505F60D18FEB81C4DBA8_4711"), "10.0.0.5");
    EXPECT_EQ(ini.readString("UseSteam", S("plain")), "10.0.0.6");
    // Each IP keeps exactly one stamp: the old 2020 values are overwritten, not joined by second
    // entries.
    EXPECT_EQ(ini.keyNames("ID_UseTime"), (QStringList{"10.0.0.5", "10.0.0.6"}));
    EXPECT_EQ(ini.readString("ID_UseTime", "10.0.0.5"), "2024-04-06 15:04:05");
}

TEST(recordAccountLease, ClientAskingAgain)
{
    {
        SCOPED_TRACE("holds the only account: gets nothing and keeps it");
        PoolFixture fx;
        fx.writeList("[Steam]\n" + Account("a", "1", "p") + "[UseSteam]\n" + S("a") + "_1=10.0.0.2\n");
        PoolFile tx = fx.pool->open();
        EXPECT_FALSE(LeaseAccount(fx, tx, "Steam", "10.0.0.2").found);
        EXPECT_EQ(fx.pool->accountLessee(tx, "Steam", S("a") + "_1"), "10.0.0.2");
    }
    {
        SCOPED_TRACE("holds A while B is free: gets B, A is free again");
        PoolFixture fx;
        fx.writeList("[Steam]\n" + Account("a", "1", "p") + Account("b", "2", "q") + "[UseSteam]\n" + S("a")
                     + "_1=10.0.0.2\n");
        PoolFile tx = fx.pool->open();
        // The new lease goes to b and the client's earlier lease on a is gone, so the IP holds one
        // account at a time.
        EXPECT_EQ(LeaseAccount(fx, tx, "Steam", "10.0.0.2").id, "b");
        EXPECT_TRUE(fx.pool->isAccountFree(tx, "Steam", S("a") + "_1"));
        EXPECT_EQ(fx.pool->accountLessee(tx, "Steam", S("b") + "_2"), "10.0.0.2");
    }
}

TEST(recordAccountLease, AccountLeaseEndsTheClientsKeyLeases)
{
    PoolFixture fx;
    const QString key = "D201-BBBB-CCCC-DDDD";
    fx.writeList("[Diablo2]\n" + S(key) + "=1\n[Steam]\n" + Account("a", "1", "p") + "[UseCdkey]\n" + S(key)
                 + "=192.168.0.21\n" + S("other") + "=192.168.0.2\n[Diablo2_LastUseCdkey]\n" + S(key) + "=192.168.0.21\n");
    fx.pool->transact([&](PoolFile& tx) { LeaseAccount(fx, tx, "Steam", "192.168.0.21"); });
    const IniFile ini = fx.reload();
    // Leasing an account removed the client's key lease in UseCdkey but kept its last-use record
    // and the other IP's lease; the commit by transact counts one account refresh.
    EXPECT_EQ(ini.keyNames("UseCdkey"), QStringList{S("other")});
    EXPECT_EQ(ini.readString("Diablo2_LastUseCdkey", S(key)), "192.168.0.21");
    EXPECT_EQ(fx.accountRefreshes, 1);
}

TEST(leaseAccount, GameNameIgnoresLetterCase)
{
    PoolFixture fx;
    fx.writeList("[Steam]\n" + Account("a", "1", "p") + Account("b", "2", "q"));
    fx.pool->transact([&](PoolFile& tx) {
        EXPECT_EQ(LeaseAccount(fx, tx, "steam", "10.0.0.1").id, "a");
        EXPECT_EQ(LeaseAccount(fx, tx, "STEAM", "10.0.0.2").id, "b");
        EXPECT_FALSE(GetAccount(fx, tx, "Steam").found);
    });
    // The lease section takes the spelling of the first call's game name ("Use" + "steam"); the
    // "STEAM" lease lands in that same section, so the file ends with three sections.
    EXPECT_EQ(fx.reload().sectionNames(), (QStringList{"Steam", "Usesteam", "ID_UseTime"}));
}

TEST(leaseAccount, UnknownGameGivesFalse)
{
    PoolFixture fx;
    fx.writeList("[Steam]\n" + Account("a", "1", "p"));
    PoolFile tx = fx.pool->open();
    Pick p = GetAccount(fx, tx, "RockStar");
    EXPECT_FALSE(p.found);
    EXPECT_EQ(p.id, "");
}

// Entries the dispatcher could not name the lease of, or that do not decode,
// are skipped with a line naming them; the pick goes on.
TEST(leaseAccount, MalformedEntriesAreSkipped)
{
    PoolFixture fx;
    const QString bad[] = {
        "ZZ" + S("a").mid(2) + "_1",   // bad digit in the ID
        S("bb") + "A_2",                // odd number of digits
        S("c") + "_3_4",                // a second "_"
        S("d") + "_",                   // "_" without a number
        S("e") + "_5",                  // bad password below
    };
    fx.writeList("[Steam]\n" + bad[0] + "=" + S("p") + "\n" + bad[1] + "=" + S("p") + "\n" + bad[2] + "=" + S("p") + "\n"
                 + bad[3] + "=" + S("p") + "\n" + bad[4] + "=XYZ1\n" + Account("good", "6", "pw"));
    DebugCapture log(DebugCapture::Secrets::Shown);
    PoolFile tx = fx.pool->open();
    Pick p = GetAccount(fx, tx, "Steam");
    EXPECT_EQ(p.id, "good");
    EXPECT_EQ(p.uniq, "6");
    // Each bad entry must appear in exactly one skip line naming the game and the entry; the
    // undecodable password reports the conversion error of its first digit pair, "XY".
    for (const QString& name : bad)
        EXPECT_EQ(log.lines().filter(DebugText::AccountSkipped + "Steam, " + name + ", ").size(), 1) << name.toStdString();
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::AccountSkipped + "Steam, " + bad[4]
                             + ", '$XY' is not a valid integer value"));
}

// A password of odd length is no scrambled form: read as the empty text it
// would hand out a key pool's flag ("1") as an account.
TEST(leaseAccount, OddLengthPasswordIsSkipped)
{
    PoolFixture fx;
    // Passwords "1" and S("pw") + "A" have odd lengths; each is skipped with its own line, and
    // good, third in file order, is picked.
    fx.writeList("[Steam]\n" + S("a") + "_1=1\n" + S("b") + "_2=" + S("pw") + "A\n" + Account("good", "3", "pw"));
    DebugCapture log;
    PoolFile tx = fx.pool->open();
    Pick p = GetAccount(fx, tx, "Steam");
    EXPECT_EQ(p.id, "good");
    EXPECT_EQ(log.lines().filter("the password has an odd number of digits").size(), 2);
}

// The sweeps touch lease sections only. Whatever text the client's "ip"
// holds, pools, last-use sections and other sections keep every entry.
TEST(ReleaseSweep, TouchesOnlyLeaseSections)
{
    const QString key = "D201-BBBB-CCCC-DDDD";
    const QString account = S("id") + "_5";
    // Each IP text also occurs as a value elsewhere in the file: a pool flag, a scrambled
    // password, an account entry name, a stamp.
    const QString ips[] = {"192.168.0.2", "1", "0", S("pw"), account, "2020-01-01 00:00:00"};
    for (const QString& ip : ips) {
        for (bool timeOutSweep : {false, true}) {
            SCOPED_TRACE((ip + (timeOutSweep ? " Clear_TimeOut_IP" : " Clear_AutoLoginId")).toStdString());
            PoolFixture fx;
            // untouched holds the pools, a last-use section and UseNoSuchPool, which keeps its
            // entry although its name starts with Use.
            const QString untouched = "[Diablo2]\n" + S(key) + "=1\n" + S("held") + "=0\n" + ip + "=1\n[Steam]\n"
                + account + "=" + S("pw") + "\n[Diablo2_LastUseCdkey]\n" + S(key) + "=" + ip + "\n[UseNoSuchPool]\nx=" + ip
                + "\n";
            fx.writeList(untouched + "[UseCdkey]\n" + S(key) + "=" + ip + "\n" + S("k2") + "=10.0.0.99\n[UseSteam]\n"
                         + account + "=" + ip + "\n[ID_UseTime]\n" + ip + "=2020-01-01 00:00:00\n");
            PoolFile tx = fx.pool->open();
            if (timeOutSweep) {
                fx.pool->releaseLeasesOf(tx, ip);
            } else {
                EXPECT_TRUE(fx.pool->releaseAccount(tx, ip));
            }
            fx.pool->commit(tx);
            const IniFile after = fx.reload();
            // The expected values come from parsing the same untouched text through EncodeList, so
            // each entry is compared as IniFile reads it.
            const IniFile before = IniFile::fromBytes(EncodeList(untouched, FileEncoding::Ansi));
            for (const QString& section : before.sectionNames())
                for (const QString& name : before.keyNames(section))
                    EXPECT_EQ(after.readString(section, name), before.readString(section, name))
                        << section.toStdString() << " / " << name.toStdString();
            EXPECT_EQ(after.keyNames("UseCdkey"), QStringList{S("k2")});
            EXPECT_TRUE(after.keyNames("UseSteam").isEmpty());
            // Both sweeps drop the IP's key and account leases; releaseLeasesOf keeps its
            // ID_UseTime stamp while releaseAccount removes it.
            EXPECT_EQ(after.keyExists("ID_UseTime", ip), timeOutSweep);
        }
    }
}

TEST(ReleaseSweep, ExactIpOnly)
{
    PoolFixture fx;
    fx.writeList("[Steam]\n" + Account("a", "1", "p") + Account("b", "2", "q") + "[UseSteam]\n" + S("a")
                 + "_1=192.168.0.2\n" + S("b") + "_2=192.168.0.21\n[UseCdkey]\n" + S("k") + "=192.168.0.21\n"
                 + "[ID_UseTime]\n192.168.0.21=2020-01-01 00:00:00\n192.168.0.2=2020-01-01 00:00:00\n");
    fx.pool->releaseAccountsOf("192.168.0.2");
    EXPECT_EQ(fx.accountRefreshes, 1);
    const IniFile ini = fx.reload();
    EXPECT_EQ(ini.keyNames("UseSteam"), QStringList{S("b") + "_2"});
    EXPECT_EQ(ini.keyNames("UseCdkey"), QStringList{S("k")});
    EXPECT_EQ(ini.keyNames("ID_UseTime"), QStringList{"192.168.0.21"});

    // Removing only the stamp counts as no release: no refresh.
    PoolFile tx = fx.pool->open();
    tx.ini().writeString("ID_UseTime", "10.0.0.3", "2020-01-01 00:00:00");
    EXPECT_FALSE(fx.pool->releaseAccount(tx, "10.0.0.3"));
    EXPECT_FALSE(tx.ini().keyExists("ID_UseTime", "10.0.0.3"));
}
