#include "service/ServiceState.h"
#include "service/RequestIntake.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

const QByteArray Query = R"({"command":"query_cdkey","ip":"10.0.0.9","path":"C:\\D\\Diablo II.exe"})";
const QByteArray Alive = R"({"command":"alive","ip":"10.0.0.9"})";

struct IntakeFixture : testing::Test {
    ServiceState state;
    FakeClock clock;
    QStringList own{QStringLiteral("127.0.0.1"), QStringLiteral("10.0.0.1"), QStringLiteral("192.168.5.1")};
    RequestIntake intake{state, clock, {[this] { return own; }, [] { return QStringLiteral("10.0.0.1"); }}};
    DebugCapture log;

    QStringList queuedTypes()
    {
        QStringList types;
        while (auto r = state.recvQueue.pop())
            types << r->Type_;
        return types;
    }
};

TEST_F(IntakeFixture, OwnHostOnAnyOwnAddressIsDroppedWithoutTouchingTheFlags)
{
    state.WebSocketMode = true;
    EXPECT_FALSE(intake.acceptDatagram(Channel::Broadcast, "192.168.5.1", Query));
    EXPECT_FALSE(intake.acceptDatagram(Channel::Multicast, "10.0.0.1", Query));
    EXPECT_FALSE(intake.acceptText("127.0.0.1", QString::fromUtf8(Query)));
    EXPECT_TRUE(state.WebSocketMode);
    EXPECT_FALSE(state.MultiCastEnable);
    EXPECT_EQ(state.recvQueue.size(), 0u);
    EXPECT_EQ(log.lines(), (QStringList{
        "VarnokCdkey : IdUDPServer1UDPRead In: 192.168.5.1, 10.0.0.1, [Exit] MultiCast Enable False",
        "VarnokCdkey : IdIPMCastClientIPMCastRead In: 10.0.0.1, 10.0.0.1 Exit",
        "VarnokCdkey : WebSocketServerTextReceived In: 127.0.0.1, 10.0.0.1 Exit"}));
}

TEST_F(IntakeFixture, AcceptedLinesAndRecordPerChannel)
{
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive));
    EXPECT_EQ(log.lines(), (QStringList{
        "VarnokCdkey : IdUDPServer1UDPRead : 10.0.0.5, 10.0.0.1, MultiCast Enable False",
        "VarnokCdkey : IdUDPServerUDPRead : " + QString::fromUtf8(Alive)}));
    auto record = state.recvQueue.pop();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Type_, "broadcast");
    EXPECT_EQ(record->Datas, QString::fromUtf8(Alive));
}

TEST_F(IntakeFixture, ChannelFlagsFollowTheLastAcceptedMessageAndMulticastLocksOutBroadcast)
{
    intake.acceptText("10.0.0.5", "not json");   // switches even though it fails
    EXPECT_TRUE(state.WebSocketMode);
    EXPECT_TRUE(log.contains("VarnokCdkey : WebSocketServerTextReceived : not JSON"));

    intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive);
    EXPECT_FALSE(state.WebSocketMode);
    intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Alive);
    EXPECT_TRUE(state.MultiCastEnable);
    intake.acceptText("10.0.0.5", QString::fromUtf8(Alive));
    EXPECT_TRUE(state.WebSocketMode);

    log.clear();
    EXPECT_FALSE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive));
    EXPECT_TRUE(state.WebSocketMode);   // an ignored broadcast changes nothing
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(queuedTypes(), (QStringList{"broadcast", "multicast", "websocket"}));
}

TEST_F(IntakeFixture, DuplicateQueryFromSamePeerWithinOneSecondIsDropped)
{
    clock.tick = 50000;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
    clock.tick += 300;
    EXPECT_FALSE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
    EXPECT_TRUE(log.contains("VarnokCdkey : IdIPMCastClientIPMCastRead Exit: 10.0.0.5, 10.0.0.5, 300"));
    // A, B, A 300 ms apart: each differs from the one before.
    clock.tick += 1000;
    EXPECT_TRUE(intake.acceptText("10.0.0.5", QString::fromUtf8(Query)));
    clock.tick += 300;
    EXPECT_TRUE(intake.acceptText("10.0.0.6", QString::fromUtf8(Query)));
    clock.tick += 300;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
}

TEST_F(IntakeFixture, RepeatsEvery900MsExtendTheWindowAndOtherCommandsAreNeverFiltered)
{
    clock.tick = 10;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Query));
    for (int i = 0; i < 4; ++i) {
        clock.tick += 900;
        EXPECT_FALSE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Query)) << i;
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive)) << i;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5",
                                      R"({"command":"query_cdkey_list","ip":"10.0.0.5"})"));
}

TEST_F(IntakeFixture, DuplicateWindowHoldsAcrossTheTickWrap)
{
    clock.tick = 0xFFFFFF00u;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
    clock.tick = 0x100;   // 512 ms later, after the wrap
    EXPECT_FALSE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
    clock.tick = 0x100 + 1000;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
}

TEST_F(IntakeFixture, BadInputGetsAnErrorLineAndNothingIsQueued)
{
    const struct {
        Channel channel;
        QByteArray bytes;
        QString line;
    } cases[] = {
        // Broadcast first: the multicast cases lock it out.
        {Channel::Broadcast, "42", "VarnokCdkey : UDPRead : not a JSON object"},
        {Channel::Multicast, "{nope", "VarnokCdkey : IPMCastRead : not JSON"},
        {Channel::Multicast, "[1,2]", "VarnokCdkey : IPMCastRead : not a JSON object"},
        {Channel::Multicast, "\xa1\x20{}", "VarnokCdkey : IPMCastRead : invalid CP949 text"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_FALSE(intake.acceptDatagram(c.channel, "10.0.0.5", c.bytes));
        EXPECT_TRUE(log.contains(c.line)) << c.line.toStdString();
    }
    intake.rejectOversized(Channel::Broadcast, "10.0.0.5", 9000);
    EXPECT_TRUE(log.contains("VarnokCdkey : UDPRead : datagram of 9000 bytes from 10.0.0.5 exceeds 8192 bytes, not served"));
    EXPECT_EQ(state.recvQueue.size(), 0u);
}

TEST(IntakeFlood, FullQueueDropsWithOneLinePerBurstAndRecovers)
{
    ServiceState state;
    FakeClock clock;
    RequestIntake intake{state, clock, {[] { return QStringList{}; }, [] { return QString(); }}};
    int wakes = 0;
    intake.setOnQueued([&] { ++wakes; });
    DebugCapture log;
    const size_t capacity = state.recvQueue.capacity();
    for (size_t i = 0; i < capacity + 500; ++i)
        intake.acceptText("10.0.0.5", "{\"command\":\"alive\",\"ip\":\"10.0.0.5\"}");
    EXPECT_EQ(state.recvQueue.size(), capacity);
    EXPECT_EQ(size_t(wakes), capacity);
    const auto fullLines = [&] { return log.lines().filter("RecvQueue : full").size(); };
    EXPECT_EQ(fullLines(), 1);

    state.recvQueue.pop();
    EXPECT_TRUE(intake.acceptText("10.0.0.5", "{}"));   // served again once there is room
    intake.acceptText("10.0.0.5", "{}");                // a new burst
    EXPECT_EQ(fullLines(), 2);
}

} // namespace
