/*
 * Checks the sweep of timed-out leases. Each test writes cdset.ini and List.ini through
 * PoolFixture and runs sweepTimedOutLeases once. It then reloads the list to see which UseCdkey,
 * UseSteam and ID_UseTime entries were dropped, and how often the changed signal reported the
 * accounts list. Stamps come from the fixture's fake clock through FormatLeaseTime, so elapsed
 * times are exact. Log lines are compared with the shared DebugText pieces.
 */
#include "pool/LeaseTime.h"
#include "tests/pool/PoolTestSupport.h"
#include "tests/support/DebugTexts.h"

#include <gtest/gtest.h>

namespace {

// The key name is used in three sections below, so every lookup goes through the same S(kKey)
// form.
const QString kKey = QStringLiteral("D201-BBBB-CCCC-DDDD");
const QString kAccount = S("id") + "_5";

// Client 10.0.0.7 holds a key and an account and has the given stamp.
QString ClientFile(const QString& stamp)
{
    // The key appears as a pool entry, a lease and a last-use record. A release is expected to
    // drop only the UseCdkey, UseSteam and ID_UseTime lines and to keep the Diablo2_LastUseCdkey
    // and Steam lines.
    return "[Diablo2]\n" + S(kKey) + "=1\n[Steam]\n" + kAccount + "=" + S("pw") + "\n[UseCdkey]\n" + S(kKey)
        + "=10.0.0.7\n[Diablo2_LastUseCdkey]\n" + S(kKey) + "=10.0.0.7\n[UseSteam]\n" + kAccount
        + "=10.0.0.7\n[ID_UseTime]\n10.0.0.7=" + stamp + "\n";
}

// A negative seconds value moves the stamp into the future, which the "in the future" cases use.
QString Ago(const FakeClock& clock, qint64 seconds)
{
    return FormatLeaseTime(clock.now.addSecs(-seconds));
}

} // namespace

TEST(TimeOut, OneClientByLimitAndStamp)
{
    const FakeClock clock;   // the fixture's clock starts at the same moment
    const qint64 h = 3600;
    // The cases expect a lease to expire once the whole hours between stamp and clock, in either
    // direction, exceed the limit. With a limit of 12, 13 h releases and 12 h 59 min does not; 14
    // h ahead releases and 12 h ahead does not. A limit of 0 releases at 1 h, and a limit of -1
    // releases a stamp taken just now.
    const struct {
        const char* name;
        bool writeSetup;
        bool enabled;
        int limit;
        QString stamp;
        bool released;
    } cases[] = {
        {"no cdset.ini", false, false, 12, Ago(clock, 100 * h), false},
        {"switched off", true, false, 12, Ago(clock, 100 * h), false},
        {"12 h 59 min", true, true, 12, Ago(clock, 12 * h + 59 * 60), false},
        {"13 h", true, true, 12, Ago(clock, 13 * h), true},
        {"14 h in the future", true, true, 12, Ago(clock, -14 * h), true},
        {"12 h in the future", true, true, 12, Ago(clock, -12 * h), false},
        {"empty stamp", true, true, 12, "", false},
        {"limit 0, 59 min", true, true, 0, Ago(clock, 59 * 60), false},
        {"limit 0, 1 h", true, true, 0, Ago(clock, h), true},
        {"negative limit, just now", true, true, -1, Ago(clock, 0), true},
        {"older Korean form, PM", true, true, 12, QStringLiteral("2026-12-11 오후 10:59:59"), true},
        {"older Korean form, AM", true, true, 12, QStringLiteral("2026-12-12 오전 1:00:00"), false},
        {"AM/PM form", true, true, 12, QStringLiteral("2026-12-11 PM 11:00:00"), true},
    };
    // Each case gets a fresh fixture, so the files and the refresh counters start clean.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PoolFixture fx;
        if (c.writeSetup)
            fx.writeSetup(true, c.enabled, c.limit);
        fx.writeList(ClientFile(c.stamp));
        const QByteArray before = fx.listBytes();
        fx.pool->sweepTimedOutLeases();
        const IniFile ini = fx.reload();
        if (c.released) {
            EXPECT_TRUE(ini.keyNames("UseCdkey").isEmpty());
            EXPECT_TRUE(ini.keyNames("UseSteam").isEmpty());
            EXPECT_TRUE(ini.keyNames("ID_UseTime").isEmpty());
            EXPECT_EQ(ini.readString("Diablo2_LastUseCdkey", S(kKey)), "10.0.0.7");
            EXPECT_EQ(ini.readString("Steam", kAccount), S("pw"));
            EXPECT_EQ(fx.accountRefreshes, 1);
        } else {
            EXPECT_EQ(fx.listBytes(), before);
            EXPECT_EQ(fx.accountRefreshes, 0);
        }
        // Even when the UseCdkey lease goes, the sweep reports no change of the keys list.
        EXPECT_EQ(fx.cdkeyRefreshes, 0);
    }
}

TEST(TimeOut, EveryExpiredClientInOneRunWithOneChange)
{
    PoolFixture fx;
    fx.writeSetup(true, true, 12);
    fx.writeList("[Steam]\n" + S("a") + "=" + S("p") + "\n" + S("b") + "=" + S("p") + "\n" + S("c") + "=" + S("p")
                 + "\n[UseSteam]\n" + S("a") + "=10.0.0.1\n" + S("b") + "=10.0.0.2\n" + S("c") + "=10.0.0.3\n"
                 + "[ID_UseTime]\n10.0.0.1=" + Ago(fx.clock, 20 * 3600) + "\n10.0.0.2=" + Ago(fx.clock, 3600)
                 + "\n10.0.0.3=" + Ago(fx.clock, 13 * 3600) + "\n");
    fx.pool->sweepTimedOutLeases();
    EXPECT_EQ(fx.accountRefreshes, 1) << "one change for the run, however many clients it released";
    const IniFile ini = fx.reload();
    EXPECT_EQ(ini.keyNames("UseSteam"), QStringList{S("b")});
    EXPECT_EQ(ini.keyNames("ID_UseTime"), QStringList{"10.0.0.2"});
}

// An unparsable stamp is logged and skipped wherever it stands; the stamps
// after it still expire, and it stays for the operator to mend.
TEST(TimeOut, BadStampIsLoggedAndSkipped)
{
    PoolFixture fx;
    fx.writeSetup(true, true, 12);
    fx.writeList("[Steam]\n" + S("a") + "=" + S("p") + "\n[UseSteam]\n" + S("a") + "=10.0.0.1\n[ID_UseTime]\n"
                 + "10.0.0.9=yesterday\n10.0.0.1=" + Ago(fx.clock, 20 * 3600) + "\n10.0.0.8=2026-12-12 25:00:00\n");
    DebugCapture log;
    fx.pool->sweepTimedOutLeases();
    const IniFile ini = fx.reload();
    EXPECT_TRUE(ini.keyNames("UseSteam").isEmpty());
    // Both unreadable stamps stay, in file order, while the valid 20 h stamp between them expires.
    EXPECT_EQ(ini.keyNames("ID_UseTime"), (QStringList{"10.0.0.9", "10.0.0.8"}));
    EXPECT_EQ(log.lines(), (QStringList{
                               DebugText::Prefix + DebugText::LeaseTimeUnreadable + "'yesterday'" + DebugText::NotADateTime + "10.0.0.9",
                               DebugText::Prefix + DebugText::LeaseTimeUnreadable + "'2026-12-12 25:00:00'" + DebugText::NotADateTime
                                   + "10.0.0.8",
                           }));
}
