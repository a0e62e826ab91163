// Every query turned away reaches the refusal sink once, with its reason,
// the PC, the pool it asked of and the time; the reply stays as it was.
#include "pool/UnavailablePoolStore.h"
#include "tests/service/DispatcherFixture.h"

#include <gtest/gtest.h>

namespace {

// Test fixture that installs a refusal sink which collects every RefusedRequest into `refused`, so
// each case can count the refusals and check their fields.
struct Refusals : testing::Test, DispatcherFixture {
    DebugCapture log;
    std::vector<RefusedRequest> refused;

    Refusals()
    {
        // The sink is installed in the constructor, so it also catches any refusal from the setup
        // requests at the start of the test body; the ASSERT after them depends on that.
        dispatcher->setRefusalSink([this](const RefusedRequest& r) { refused.push_back(r); });
    }
};

} // namespace

TEST_F(Refusals, EachReasonIsReportedWithPcPoolAndTime)
{
    // A fixed time, so each refusal's time can be compared exactly with clock.now.
    clock.now = QDateTime(QDate(2026, 12, 12), QTime(21, 3, 9));
    // The pool's only Steam account and Diablo II pair go to 10.0.0.9 first.
    dispatcher->routeRequest(Request(Query("10.0.0.9", "steam.exe", "Steam", "query_loginid"), {"10.0.0.9", 0}));
    dispatcher->routeRequest(Request(Query("10.0.0.9", "Diablo II.exe"), {"10.0.0.9", 0}));
    ASSERT_TRUE(refused.empty());

    struct Case {
        const char* name;
        const char* security;   // cdset.ini's [security] section
        QString request;
        const char* from;
        // std::nullopt means no refusal is expected, and then pc and pool are not checked.
        std::optional<RefusalReason> reason;
        const char* pc;
        const char* pool;
        const char* reply;      // the command replied; nullptr: no reply
    };
    // Pools come from the executable or game name: "Frozen Throne.exe" maps to WarCraft3 and a
    // Diablo II path to Diablo2. In the control-character case, the JSON-escaped BEL and U+202E
    // are expected to be gone from the reported pool "Steam".
    const Case cases[] = {
        {"no account left", "", Query("10.0.0.5", "steam.exe", "Steam", "query_loginid"), "10.0.0.5",
         RefusalReason::NoFreeEntry, "10.0.0.5", "Steam", "none_loginid"},
        {"no Diablo II pair left", "", Query("10.0.0.5", "C:\\G\\Diablo II.exe"), "10.0.0.5",
         RefusalReason::NoFreeEntry, "10.0.0.5", "Diablo2", "none_cdkey"},
        {"a game without a pool", "", Query("10.0.0.5", "x.exe", "Nowhere", "query_loginid"), "10.0.0.5",
         RefusalReason::NoFreeEntry, "10.0.0.5", "Nowhere", "none_loginid"},
        {"address check: the asker is recorded", "check_client_ip=1\r\n",
         Query("10.0.0.9", "C:\\W\\Frozen Throne.exe"), "10.0.0.7", RefusalReason::AddressCheck, "10.0.0.7",
         "WarCraft3", nullptr},
        {"address check on an account query", "check_client_ip=1\r\n",
         Query("10.0.0.9", "steam.exe", "Steam", "query_loginid"), "10.0.0.7", RefusalReason::AddressCheck,
         "10.0.0.7", "Steam", nullptr},
        {"address check on a release is no refused query", "check_client_ip=1\r\n",
         R"({"command":"clear_cdkey","ip":"10.0.0.9"})", "10.0.0.7", std::nullopt, "", "", nullptr},
        {"a PC at its pair limit", "max_pairs_per_pc=1\r\n", Query("10.0.0.9", "C:\\G\\Diablo II.exe"),
         "10.0.0.9", RefusalReason::PcLimit, "10.0.0.9", "Diablo2", "none_cdkey"},
        {"a game name with control characters", "",
         Query("10.0.0.5", "x.exe", QStringLiteral("St\\u0007eam\\u202e"), "query_loginid"), "10.0.0.5",
         RefusalReason::NoFreeEntry, "10.0.0.5", "Steam", "none_loginid"},
        {"a query without ip is not served, not refused", "", Query("", "steam.exe", "Steam", "query_loginid"),
         "10.0.0.5", std::nullopt, "", "", nullptr},
    };
    for (const Case& c : cases) {
        // Each case writes its own [security] section under a [setup] with random_key=0.
        dir.write("cdset.ini", QByteArray("[setup]\r\nrandom_key=0\r\n[security]\r\n") + c.security);
        // Both collections are cleared, so the counts below apply to this case only.
        refused.clear();
        replies.clear();
        dispatcher->routeRequest(Request(c.request, {QString::fromUtf8(c.from), 0}));
        if (c.reply) {
            ASSERT_EQ(replies.size(), 1) << c.name;
            // Only the reply's command field is checked, for example "none_loginid" for a refused
            // account query.
            EXPECT_TRUE(replies[0].contains(QStringLiteral("\"command\":\"%1\"").arg(c.reply))) << c.name;
        } else {
            EXPECT_TRUE(replies.isEmpty()) << c.name;
        }
        if (!c.reason) {
            EXPECT_TRUE(refused.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(refused.size(), 1u) << c.name;
        EXPECT_EQ(refused[0].reason, *c.reason) << c.name;
        EXPECT_EQ(refused[0].ip, QString::fromUtf8(c.pc)) << c.name;
        EXPECT_EQ(refused[0].pool, QString::fromUtf8(c.pool)) << c.name;
        EXPECT_EQ(refused[0].time, clock.now) << c.name;
    }
}

// Every query goes to a pool built from UnavailablePoolStore. Each one is expected to be refused
// as StoreUnreachable, still under the pool its query names, and still answered.
TEST(DispatcherRefusals, StoreOutOfReachIsItsOwnReason)
{
    TempFolder dir;
    FakeClock clock;
    ServiceState state;
    UnavailablePoolStore pool(QStringLiteral("pool settings invalid"));
    SecuritySettingsFile security(dir.file("cdset.ini"));
    QStringList replies;
    // Replies are collected through the reply callback; the last argument is a callback that does
    // nothing.
    CdkeyDispatcher dispatcher(pool, state, clock, security,
                               [&](const QString& r, const ReplyAddressee&) { replies << r; }, [] {});
    std::vector<RefusedRequest> refused;
    dispatcher.setRefusalSink([&](const RefusedRequest& r) { refused.push_back(r); });

    dispatcher.routeRequest(Request(Query("10.0.0.5", "Warcraft III.exe")));
    dispatcher.routeRequest(Request(Query("10.0.0.5", "steam.exe", "Steam", "query_loginid")));
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].reason, RefusalReason::StoreUnreachable);
    // The pool name comes from "Warcraft III.exe" as "WarCraft3", even though the path is spelled
    // in other letter case.
    EXPECT_EQ(refused[0].pool, "WarCraft3");
    EXPECT_EQ(refused[1].reason, RefusalReason::StoreUnreachable);
    EXPECT_EQ(refused[1].pool, "Steam");
    ASSERT_EQ(replies.size(), 2);
    EXPECT_TRUE(replies[0].contains("\"command\":\"none_cdkey\""));
}

// The reply callback throws. The refusal must still be recorded, and the exception must leave
// routeRequest.
TEST(DispatcherRefusals, AReplyThatCannotBeSentIsStillARefusal)
{
    TempFolder dir;
    FakeClock clock;
    ServiceState state;
    UnavailablePoolStore pool(QStringLiteral("pool settings invalid"));
    SecuritySettingsFile security(dir.file("cdset.ini"));
    CdkeyDispatcher dispatcher(
        pool, state, clock, security,
        [](const QString&, const ReplyAddressee&) { throw std::runtime_error("IdIPMCastServer : send failed"); }, [] {});
    std::vector<RefusedRequest> refused;
    dispatcher.setRefusalSink([&](const RefusedRequest& r) { refused.push_back(r); });
    EXPECT_THROW(dispatcher.routeRequest(Request(Query("10.0.0.5", "steam.exe", "Steam", "query_loginid"))), std::runtime_error);
    // Exactly one refusal, so the sink ran once even though the send failed.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].pool, "Steam");
}
