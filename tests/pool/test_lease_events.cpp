// The List.ini store's lease events: one per lease begun or ended, with the
// reason the caller knows, reported only once the change is on disk.
#include "pool/IniPoolStore.h"
#include "tests/pool/PoolTestSupport.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

const QString D2a = "AAAABBBBCCCCDDDD", D2b = "EEEEFFFFGGGGHHHH";
const QString W3a = "ABCDEFGHIJKLMNOPQRSTUVWXYZ", W3b = "ZYXWVUTSRQPONMLKJIHGFEDCBA";

// Pools of one pair each and two Steam accounts; 10.0.0.5 holds the Diablo II
// pair and account "ann" (stamped 2026-12-11 20:00), 10.0.0.6 account "ben".
QString RoomList()
{
    return "[Diablo2]\n" + S(D2a) + "=1\n[Diablo2_Exp]\n" + S(D2b) + "=1\n[WarCraft3]\n" + S(W3a) + "=1\n"
         + "[WarCraft3_Exp]\n" + S(W3b) + "=1\n[Steam]\n" + S("ann") + "_1=" + S("pw1") + "\n" + S("ben") + "_2="
         + S("pw2") + "\n" + S("cat") + "_3=" + S("pw3") + "\n[UseCdkey]\n" + S(D2a) + "=10.0.0.5\n" + S(D2b)
         + "=10.0.0.5\n[UseSteam]\n" + S("ann") + "_1=10.0.0.5\n" + S("ben") + "_2=10.0.0.6\n"
         + "[ID_UseTime]\n10.0.0.5=2026-12-11 20:00:00\n10.0.0.6=2026-12-12 11:00:00\n";
}

QString Describe(const LeaseEvent& e)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(LeaseActionName(e.action), LeaseReasonName(e.reason), e.ip, e.pool, e.plain);
}

struct Case {
    const char* name;
    std::function<void(IniPoolStore&)> act;
    QStringList events;
};

class LeaseEventsTest : public testing::TestWithParam<Case> {};

TEST_P(LeaseEventsTest, ReportsEachLeaseWithItsReason)
{
    PoolFixture f;
    f.writeSetup(false, true, 12);
    f.writeList(RoomList());
    IniPoolStore store(f.listPath, SetupFile(f.setupPath), f.clock);
    QStringList seen;
    QByteArray onDiskWhenReported;
    QObject::connect(&store, &PoolStore::leaseEvents, [&](const LeaseEvents& events) {
        onDiskWhenReported = f.listBytes();
        for (const LeaseEvent& e : events) {
            EXPECT_EQ(e.time, f.clock.now);
            EXPECT_TRUE(e.room.isEmpty());
            seen << Describe(e);
        }
    });
    const QByteArray before = f.listBytes();
    GetParam().act(store);
    EXPECT_EQ(seen, GetParam().events);
    if (!seen.isEmpty()) {
        EXPECT_NE(onDiskWhenReported, before);   // reported after the commit
        EXPECT_EQ(onDiskWhenReported, f.listBytes());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, LeaseEventsTest,
    testing::Values(
        Case{"key_pair_request", [](IniPoolStore& s) { s.leaseKeyPair("10.0.0.7", KeyPairGame::WarCraft3); },
             {"lease request 10.0.0.7 WarCraft3 " + W3a, "lease request 10.0.0.7 WarCraft3_Exp " + W3b}},
        Case{"warcraft_relets_what_the_client_holds",
             [](IniPoolStore& s) { s.leaseKeyPair("10.0.0.5", KeyPairGame::WarCraft3); },
             {"release relet 10.0.0.5 Steam ann", "release relet 10.0.0.5 Diablo2_Exp " + D2b,
              "release relet 10.0.0.5 Diablo2 " + D2a, "lease request 10.0.0.5 WarCraft3 " + W3a,
              "lease request 10.0.0.5 WarCraft3_Exp " + W3b}},
        Case{"no_pair_no_event", [](IniPoolStore& s) { s.leaseKeyPair("10.0.0.7", KeyPairGame::Diablo2); }, {}},
        Case{"account_request_relets", [](IniPoolStore& s) { s.leaseAccount("10.0.0.6", "Steam"); },
             {"release relet 10.0.0.6 Steam ben", "lease request 10.0.0.6 Steam cat"}},
        Case{"client_release", [](IniPoolStore& s) { s.releaseClient("10.0.0.5", LeaseReason::ClientRelease); },
             {"release client_release 10.0.0.5 Diablo2_Exp " + D2b, "release client_release 10.0.0.5 Diablo2 " + D2a,
              "release client_release 10.0.0.5 Steam ann"}},
        Case{"alive_silence", [](IniPoolStore& s) { s.releaseClient("10.0.0.6", LeaseReason::AliveSilence); },
             {"release alive_silence 10.0.0.6 Steam ben"}},
        Case{"time_out", [](IniPoolStore& s) { s.timeOutSweep(); },
             {"release time_out 10.0.0.5 Steam ann", "release time_out 10.0.0.5 Diablo2_Exp " + D2b,
              "release time_out 10.0.0.5 Diablo2 " + D2a}},
        Case{"operator_key", [](IniPoolStore& s) { s.releaseCdkey(S(D2b)); },
             {"release operator 10.0.0.5 Diablo2_Exp " + D2b}},
        Case{"operator_account", [](IniPoolStore& s) { s.releaseAccount("Steam", S("ben") + "_2"); },
             {"release operator 10.0.0.6 Steam ben"}},
        Case{"operator_free_account", [](IniPoolStore& s) { s.releaseAccount("Steam", S("cat") + "_3"); }, {}},
        Case{"delete_keeps_leases_so_no_event", [](IniPoolStore& s) { s.deleteCdkeys("Diablo2", {S(D2a)}); }, {}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(LeaseEvents, RefusedWriteReportsNothing)
{
    PoolFixture f;
    f.writeSetup(false);
    f.writeList(RoomList());
    IniPoolStore store(f.listPath, SetupFile(f.setupPath), f.clock);
    ReadOnlyFile readOnly(f.listPath);
    if (!readOnly.ok())
        GTEST_SKIP() << "List.ini cannot be made read-only here";
    int reports = 0;
    QObject::connect(&store, &PoolStore::leaseEvents, [&](const LeaseEvents&) { ++reports; });
    EXPECT_THROW(store.releaseClient("10.0.0.5", LeaseReason::ClientRelease), std::exception);
    EXPECT_THROW(store.leaseAccount("10.0.0.9", "Steam"), std::exception);
    EXPECT_EQ(reports, 0);
}

} // namespace
