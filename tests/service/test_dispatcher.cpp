/*
 * Drives CdkeyDispatcher::routeRequest with JSON requests through DispatcherFixture and checks
 * three results: the collected replies with their addressees, the leases written to List.ini, and
 * the debug lines held by DebugCapture. Settings come from cdset.ini in the fixture's folder,
 * which tests rewrite to change the [security] options. The pool's changed signal is counted per
 * list to check which refreshes a request triggers.
 */
#include "tests/service/DispatcherFixture.h"
#include "tests/support/DebugTexts.h"

#include <gtest/gtest.h>

namespace {

// As a member, the capture is built after both bases, so it sees the lines that the test body
// causes.
struct Dispatcher : testing::Test, DispatcherFixture {
    DebugCapture log;
};

// Only a backslash or a colon ends the folder part, so a forward-slash path gives -1, and so does
// a name with a trailing space. Indexes 0 to 3 follow the file name regardless of case.
TEST(KeyGameIndex, FileNameAfterLastBackslashOrColonLowerCased)
{
    const struct {
        const char* path;
        int index;
    } cases[] = {
        {"C:\\Games\\Diablo II\\Diablo II.exe", 0}, {"DIABLO II.EXE", 0}, {"C:\\x\\Warcraft III.exe", 1},
        {"D:Frozen Throne.exe", 2}, {"E:\\w\\warcraft iii launcher.exe", 3}, {"C:/Games/Diablo II.exe", -1},
        {"C:\\Program Files\\Steam\\steam.exe", -1}, {"", -1}, {"Diablo II.exe ", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeyGameIndex(QString::fromUtf8(c.path)), c.index) << c.path;
}

TEST_F(Dispatcher, DiabloPairIsLeasedAndRepliedWithEchoedMembers)
{
    // query_loginid with a Diablo II path is answered as a key request with ack_cdkey, and the
    // numeric param 5 comes back as the string "5".
    dispatcher->routeRequest(Request(R"({"command":"query_loginid","ip":"10.0.0.5","path":"C:\\G\\Diablo II.exe","param":5})"));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies[0], QStringLiteral(R"({"command":"ack_cdkey","ip":"10.0.0.5","path":"C:\\G\\Diablo II.exe",)"
                                         R"("orgkey":"%1","expkey":"%2","game":"","param":"5","process":""})")
                              .arg(D2Base, D2Exp));
    // Both keys of the pair are leased to the requesting ip, and the keys list reports one change.
    EXPECT_EQ(leaseOf("UseCdkey", S(D2Base)), "10.0.0.5");
    EXPECT_EQ(leaseOf("UseCdkey", S(D2Exp)), "10.0.0.5");
    EXPECT_EQ(cdkeyRefreshes, 1);
    EXPECT_TRUE(log.lines().first().startsWith(DebugText::Prefix + DebugText::Request + "{\"command\":\"query_loginid\""));

    // The only pair is taken, so the next client gets none_cdkey with its own ip and path echoed.
    dispatcher->routeRequest(Request(Query("10.0.0.6", "C:\\G\\Diablo II.exe")));
    EXPECT_EQ(replies[1], R"({"command":"none_cdkey","ip":"10.0.0.6","path":"C:\\G\\Diablo II.exe","game":"","param":"","process":""})");
    EXPECT_EQ(cdkeyRefreshes, 2);   // refreshed in every case of the key path
}

TEST_F(Dispatcher, LoneFreeBaseKeyIsNotLeased)
{
    // The base key's value is 1 and the expansion key's is 0; the expected none_cdkey shows that
    // the base key is not leased without its pair.
    writeList(QStringLiteral("[Diablo2]\r\n%1=1\r\n[Diablo2_Exp]\r\n%2=0\r\n").arg(S(D2Base), S(D2Exp)));
    dispatcher->routeRequest(Request(Query("10.0.0.5", "Diablo II.exe")));
    EXPECT_TRUE(replies.last().startsWith(R"({"command":"none_cdkey")"));
    EXPECT_EQ(leaseOf("UseCdkey", S(D2Base)), "");
}

TEST_F(Dispatcher, WarcraftRequestReleasesEverythingTheClientHeldFirst)
{
    // The order matters: the Steam lease releases the Diablo pair, so a third request leases it
    // again to leave one client holding both an account and a pair.
    dispatcher->routeRequest(Request(Query("10.0.0.5", "Diablo II.exe")));
    dispatcher->routeRequest(Request(Query("10.0.0.5", "steam.exe", "Steam")));
    // The account lease released the Diablo pair already; lease it again.
    dispatcher->routeRequest(Request(Query("10.0.0.5", "Diablo II.exe")));
    ASSERT_EQ(leaseOf("UseSteam", S("user1") + "_77"), "10.0.0.5");
    ASSERT_EQ(leaseOf("UseCdkey", S(D2Base)), "10.0.0.5");

    // The Warcraft pair is expected to be leased only after the client's Steam account and Diablo
    // pair are released.
    dispatcher->routeRequest(Request(Query("10.0.0.5", "C:\\W\\Frozen Throne.exe")));
    EXPECT_TRUE(replies.last().startsWith(R"({"command":"ack_cdkey")"));
    EXPECT_TRUE(replies.last().contains(W3Base));
    EXPECT_EQ(leaseOf("UseSteam", S("user1") + "_77"), "");
    EXPECT_EQ(leaseOf("UseCdkey", S(D2Base)), "");
    EXPECT_EQ(leaseOf("UseCdkey", S(W3Exp)), "10.0.0.5");
}

TEST_F(Dispatcher, AccountLeasedWithLinesAndNoneForUnknownPool)
{
    // The capture is made with Secrets::Shown so that the expected lines can hold the plain
    // account name and password.
    DebugCapture clear(DebugCapture::Secrets::Shown);
    dispatcher->routeRequest(Request(Query("10.0.0.5", "C:\\Program Files\\Steam\\steam.exe", "Steam")));
    // The entry name carries the suffix _77; the reply sends the plain id and pass without it, and
    // the lease line logs 77 separately.
    EXPECT_EQ(replies.last(), R"({"command":"ack_loginid","ip":"10.0.0.5","path":"C:\\Program Files\\Steam\\steam.exe",)"
                              R"("id":"user1","pass":"pw1","game":"Steam","param":"","process":""})");
    EXPECT_TRUE(clear.contains(DebugText::Prefix + DebugText::AccountLeaseRecorded + "user1, pw1, 77"));
    EXPECT_TRUE(clear.contains(DebugText::Prefix + DebugText::AccountHandedOut + "user1,pw1"));
    // An account lease also writes a stamp for the ip under ID_UseTime, the section the timeout
    // sweep reads.
    EXPECT_FALSE(list().readString("ID_UseTime", "10.0.0.5").isEmpty());
    EXPECT_EQ(accountRefreshes, 1);

    dispatcher->routeRequest(Request(Query("10.0.0.6", "steam.exe", "Steam")));
    dispatcher->routeRequest(Request(Query("10.0.0.6", "C:/Games/Diablo II.exe", "Nope")));
    EXPECT_TRUE(replies[1].startsWith(R"({"command":"none_loginid")"));
    EXPECT_TRUE(replies[2].startsWith(R"({"command":"none_loginid","ip":"10.0.0.6","path":"C:/Games/Diablo II.exe")"));
}

TEST_F(Dispatcher, QueryWithoutIpIsNotServed)
{
    const QByteArray before = dir.read("List.ini");
    // One request lacks ip and the other has it empty; both are only logged, with no reply and no
    // write to List.ini.
    dispatcher->routeRequest(Request(R"({"command":"query_cdkey","path":"Diablo II.exe"})"));
    dispatcher->routeRequest(Request(R"({"command":"query_cdkey","ip":"","path":"steam.exe","game":"Steam"})"));
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(dir.read("List.ini"), before);
    EXPECT_EQ(log.lines().filter(DebugText::QueryWithoutIp).size(), 2);
}

TEST_F(Dispatcher, ClearReleasesKeysAndAccountsButKeepsAliveRecord)
{
    dispatcher->routeRequest(Request(R"({"command":"alive","ip":"10.0.0.5"})"));
    dispatcher->routeRequest(Request(Query("10.0.0.5", "steam.exe", "Steam")));
    dispatcher->routeRequest(Request(Query("10.0.0.5", "Diablo II.exe")));
    // Only the two queries are answered. Neither clear_cdkey nor alive sends anything back, and
    // clearing leaves the alive record in place.
    dispatcher->routeRequest(Request(R"({"command":"clear_cdkey","ip":"10.0.0.5"})"));
    EXPECT_EQ(replies.size(), 2);
    EXPECT_EQ(leaseOf("UseCdkey", S(D2Base)), "");
    EXPECT_EQ(leaseOf("UseSteam", S("user1") + "_77"), "");
    EXPECT_TRUE(state.aliveStore.contains("10.0.0.5"));
}

TEST_F(Dispatcher, AliveStampsTheTickAndStartsTheTimer)
{
    // The tick is just before the wrap here, then 7 after it. The stored stamp is the latest
    // report's, and each report restarts the alive timer.
    clock.tick = 4294967295u;
    dispatcher->routeRequest(Request(R"({"command":"alive","ip":"10.0.0.5"})"));
    clock.tick = 7;
    dispatcher->routeRequest(Request(R"({"command":"alive","ip":"10.0.0.5"})"));
    EXPECT_EQ(state.aliveStore.clients(), QStringList{"10.0.0.5"});
    EXPECT_EQ(state.aliveStore.stampOf("10.0.0.5"), 7u);
    EXPECT_EQ(aliveTimerStarts, 2);
    EXPECT_TRUE(replies.isEmpty());
}

TEST_F(Dispatcher, UnlistedCommandsDoNothing)
{
    const QByteArray before = dir.read("List.ini");
    // Commands match case-sensitively, and a missing or non-string command is ignored without a
    // reply or a write.
    for (const char* text : {R"({"command":"QUERY_CDKEY","ip":"1.1.1.1","path":"Diablo II.exe"})",
                             R"({"ip":"1.1.1.1","path":"Diablo II.exe"})", R"({"command":5})"})
        dispatcher->routeRequest(Request(QString::fromUtf8(text)));
    EXPECT_TRUE(replies.isEmpty());
    EXPECT_EQ(dir.read("List.ini"), before);
}

// The one routing table: what each command leads to, in replies and lines.
TEST_F(Dispatcher, RoutesEachCommandByOneTable)
{
    writeList(QStringLiteral("[Steam]\r\nA_1=B\r\n"));
    struct Case {
        const char* request;
        int replies;
        QStringList lines;
    };
    // chat and chat_toserver pass silently and an export request is answered. alive and an unknown
    // command only log the request, re-serialized without the source's spacing.
    const Case cases[] = {
        {R"({"command":"chat","ip":"10.0.0.5"})", 0, {}},
        {R"({"command":"chat_toserver","ip":"10.0.0.5"})", 0, {}},
        // Another server's reply: answering it would make two servers talk for ever.
        {R"({"command":"query_cdkey_list","ip":"10.0.0.7","info":"{}"})", 0,
         {DebugText::Prefix + DebugText::ForeignReplyIgnored + "10.0.0.7"}},
        {R"({"command":"query_cdkey_list","ip":"10.0.0.5"})", 1, {}},
        {R"({"command":"alive","ip":"10.0.0.5"})", 0,
         {DebugText::Prefix + DebugText::Request + R"({"command":"alive","ip":"10.0.0.5"})"}},
        {R"({"command":"dance", "ip":"10.0.0.5"})", 0,
         {DebugText::Prefix + DebugText::Request + R"({"command":"dance","ip":"10.0.0.5"})"}},
    };
    for (const Case& c : cases) {
        log.clear();
        replies.clear();
        dispatcher->routeRequest(Request(QString::fromUtf8(c.request), {"10.0.0.5", 0, "websocket"}));
        EXPECT_EQ(replies.size(), c.replies) << c.request;
        EXPECT_EQ(log.lines(), c.lines) << c.request;
    }
}

TEST_F(Dispatcher, PoolExportRepliesWithEscapedInfoOnlyWhenTheFileExists)
{
    writeList(QStringLiteral("[Steam]\r\nA_1=B\r\n"));
    dispatcher->routeRequest(Request(ListQuery("10.0.0.5")));
    ASSERT_EQ(replies.size(), 1);
    // The pool is exported as a JSON object of sections and entries, embedded as an escaped string
    // in info.
    EXPECT_EQ(replies[0], R"({"command":"query_cdkey_list","ip":"10.0.0.5","info":"{\"Steam\":{\"A_1\":\"B\"}}"})");

    dir.write("List.ini", "[\xb0\xa1]\r\n");
    dispatcher->routeRequest(Request(ListQuery("")));
    EXPECT_EQ(replies[1], R"({"command":"query_cdkey_list","ip":"","info":"{\"\\uac00\":{}}"})");

    // With List.ini removed, no reply is sent.
    QFile::remove(dir.file("List.ini"));
    dispatcher->routeRequest(Request(ListQuery("10.0.0.5")));
    EXPECT_EQ(replies.size(), 2);
}

// The room's security settings as the dispatcher applies them: a refused
// request changes nothing at all, a served one is answered to whom the
// settings say.
TEST_F(Dispatcher, ClientAddressCheckRefusesActingForAnotherPcUnlessAdmin)
{
    // With check_client_ip on, the cases below expect a request to act only for the sender's own
    // address unless the sender is listed in admin_hosts.
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n[security]\r\ncheck_client_ip=1\r\nadmin_hosts=10.0.0.2\r\n");
    // The victim leases a pair from its own address, which passes the check.
    dispatcher->routeRequest(Request(Query("10.0.0.9", "Diablo II.exe"), {"10.0.0.9", 0}));   // the victim's lease
    ASSERT_EQ(replies.size(), 1);
    const QByteArray leased = dir.read("List.ini");

    struct Case {
        QString request;
        const char* from;
        bool served;
    };
    const Case cases[] = {
        {R"({"command":"clear_cdkey","ip":"10.0.0.9"})", "10.0.0.7", false},
        {R"({"command":"alive","ip":"10.0.0.9"})", "10.0.0.7", false},
        {Query("10.0.0.9", "steam.exe", "Steam"), "10.0.0.7", false},
        {Query("10.0.0.9", "C:\\W\\Frozen Throne.exe"), "10.0.0.7", false},
    };
    for (const Case& c : cases) {
        log.clear();
        dispatcher->routeRequest(Request(c.request, {QString::fromUtf8(c.from), 0}));
        EXPECT_EQ(replies.size(), 1) << c.request.toStdString();
        EXPECT_EQ(dir.read("List.ini"), leased) << c.request.toStdString();
        EXPECT_EQ(log.lines().filter(DebugText::RequestRefused).size(), 1) << c.request.toStdString();
    }
    // The refused alive neither recorded the victim nor started the alive timer.
    EXPECT_FALSE(state.aliveStore.contains("10.0.0.9"));
    EXPECT_EQ(aliveTimerStarts, 0);

    // The admin host may act for the victim.
    dispatcher->routeRequest(Request(R"({"command":"alive","ip":"10.0.0.9"})", {"10.0.0.2", 0}));
    EXPECT_TRUE(state.aliveStore.contains("10.0.0.9"));
    dispatcher->routeRequest(Request(R"({"command":"clear_cdkey","ip":"10.0.0.9"})", {"10.0.0.2", 0}));
    EXPECT_EQ(leaseOf("UseCdkey", S(D2Base)), "");
}

TEST_F(Dispatcher, RepliesGoToWhomTheSettingsSay)
{
    // With no [security] section, both replies go to everyone, whatever the connection.
    dispatcher->routeRequest(Request(Query("10.0.0.5", "Diablo II.exe"), {"10.0.0.5", 3}));
    dispatcher->routeRequest(Request(ListQuery("10.0.0.5"), {"10.0.0.5", 3}));
    ASSERT_EQ(addressees.size(), 2u);
    EXPECT_TRUE(addressees[0].everyone);
    EXPECT_TRUE(addressees[1].everyone);

    // With reply_to=asker, the account reply is addressed to the sender's address with connection
    // 0, and the password is still sent. pool_export=admin limits the export to admin_hosts.
    dir.write("cdset.ini", "[security]\r\nreply_to=asker\r\npool_export=admin\r\nadmin_hosts=10.0.0.2\r\n");
    dispatcher->routeRequest(Request(Query("10.0.0.6", "steam.exe", "Steam"), {"10.0.0.6", 3}));
    ASSERT_EQ(addressees.size(), 3u);
    EXPECT_FALSE(addressees[2].everyone);
    EXPECT_EQ(addressees[2].address, "10.0.0.6");
    EXPECT_EQ(addressees[2].connection, 0u);
    EXPECT_TRUE(replies[2].contains("\"pass\":\"pw1\""));

    log.clear();
    dispatcher->routeRequest(Request(ListQuery("10.0.0.6"), {"10.0.0.6", 3}));
    EXPECT_EQ(replies.size(), 3);
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::ExportRefused + "10.0.0.6 is not an admin host (pool_export=admin)"));
    dispatcher->routeRequest(Request(ListQuery("10.0.0.2"), {"10.0.0.2", 8}));
    ASSERT_EQ(replies.size(), 4);
    EXPECT_FALSE(addressees[3].everyone);
    EXPECT_EQ(addressees[3].address, "10.0.0.2");
    EXPECT_EQ(addressees[3].connection, 8u);

    // A changed file applies to the very next request.
    dir.write("cdset.ini", "[security]\r\npool_export=off\r\nadmin_hosts=10.0.0.2\r\n");
    dispatcher->routeRequest(Request(ListQuery("10.0.0.2"), {"10.0.0.2", 8}));
    // pool_export=off refuses the export even to an admin host.
    EXPECT_EQ(replies.size(), 4);
}

// Diablo II leases another pair each time (several copies run at once), so
// without a limit one PC asking once a second takes them all.
TEST_F(Dispatcher, PairLimitPerPcGivesNoneCdkeyWithTheReason)
{
    // The list holds three pairs, and the settings allow at most two per PC.
    writeList(QStringLiteral("[Diablo2]\r\n%1=1\r\n%2=1\r\n%3=1\r\n[Diablo2_Exp]\r\n%4=1\r\n%5=1\r\n%6=1\r\n")
                  .arg(S("AAAABBBBCCCCDDD1"), S("AAAABBBBCCCCDDD2"), S("AAAABBBBCCCCDDD3"), S("EEEEFFFFGGGGHHH1"),
                       S("EEEEFFFFGGGGHHH2"), S("EEEEFFFFGGGGHHH3")));
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n[security]\r\nmax_pairs_per_pc=2\r\n");
    // The first two requests from one PC lease a pair each; the third and fourth are refused with
    // none_cdkey.
    const char* const expected[] = {"ack_cdkey", "ack_cdkey", "none_cdkey", "none_cdkey"};
    for (const char* command : expected) {
        dispatcher->routeRequest(Request(Query("10.0.0.5", "Diablo II.exe"), {"10.0.0.5", 0}));
        EXPECT_TRUE(replies.last().startsWith(QStringLiteral("{\"command\":\"%1\"").arg(command))) << replies.last().toStdString();
    }
    // The logged reason names the ip, the count held, the game section and the setting.
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::PairLimitReached + "10.0.0.5 holds 2 Diablo2 pairs (max_pairs_per_pc=2)"));
    // Another PC still gets the third pair.
    dispatcher->routeRequest(Request(Query("10.0.0.6", "Diablo II.exe"), {"10.0.0.6", 0}));
    EXPECT_TRUE(replies.last().startsWith("{\"command\":\"ack_cdkey\""));
}

} // namespace
