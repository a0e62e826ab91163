#include "service/ServiceState.h"
#include "service/RequestIntake.h"
#include "tests/support/DebugTexts.h"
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
            types << r->channelName();
        return types;
    }
};

TEST_F(IntakeFixture, OwnHostOnAnyOwnAddressIsDroppedWithoutTouchingTheFlags)
{
    state.webSocketMode = true;
    EXPECT_FALSE(intake.acceptDatagram(Channel::Broadcast, "192.168.5.1", Query));
    EXPECT_FALSE(intake.acceptDatagram(Channel::Multicast, "10.0.0.1", Query));
    EXPECT_FALSE(intake.acceptText("127.0.0.1", QString::fromUtf8(Query)));
    EXPECT_TRUE(state.webSocketMode);
    EXPECT_FALSE(state.multicastEnabled);
    EXPECT_EQ(state.recvQueue.size(), 0u);
    EXPECT_EQ(log.lines(), (QStringList{
        DebugText::Prefix + DebugText::OwnBroadcastHeard + "192.168.5.1, 10.0.0.1, [Exit] MultiCast Enable False",
        DebugText::Prefix + DebugText::OwnMulticastHeard + "10.0.0.1, 10.0.0.1 Exit",
        DebugText::Prefix + DebugText::OwnWebSocketHeard + "127.0.0.1, 10.0.0.1 Exit"}));
}

TEST_F(IntakeFixture, AcceptedLinesAndRecordPerChannel)
{
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive));
    EXPECT_EQ(log.lines(), (QStringList{
        DebugText::Prefix + DebugText::BroadcastRead + "10.0.0.5, 10.0.0.1, MultiCast Enable False",
        DebugText::Prefix + DebugText::BroadcastText + QString::fromUtf8(Alive)}));
    auto record = state.recvQueue.pop();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->channelName(), "broadcast");
    EXPECT_EQ(record->text(), QString::fromUtf8(Alive));
}

// The intake used to log every datagram in full: one PC could fill the log
// with 8 KiB lines. The text is cut; the request itself is served whole.
TEST_F(IntakeFixture, ALongClientTextIsLoggedCutWithTheCutMarked)
{
    QByteArray text = R"({"command":"alive","ip":"10.0.0.9","pad":")";
    text += QByteArray(8000 - text.size() - 2, ',') + "\"}";
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", text));
    ASSERT_EQ(log.lines().size(), 2);
    EXPECT_EQ(log.lines()[1], DebugText::Prefix + DebugText::BroadcastText + QString::fromUtf8(text.left(1024))
                                  + " ...(6976 more characters)");
    auto record = state.recvQueue.pop();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text(), QString::fromUtf8(text));
}

TEST_F(IntakeFixture, ChannelFlagsFollowTheLastAcceptedMessageAndMulticastLocksOutBroadcast)
{
    intake.acceptText("10.0.0.5", "not json");   // switches even though it fails
    EXPECT_TRUE(state.webSocketMode);
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::WebSocketRead + "not JSON"));

    intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive);
    EXPECT_FALSE(state.webSocketMode);
    intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Alive);
    EXPECT_TRUE(state.multicastEnabled);
    intake.acceptText("10.0.0.5", QString::fromUtf8(Alive));
    EXPECT_TRUE(state.webSocketMode);

    log.clear();
    EXPECT_FALSE(intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive));
    EXPECT_TRUE(state.webSocketMode);   // an ignored broadcast changes nothing
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(queuedTypes(), (QStringList{"broadcast", "multicast", "websocket"}));
}

// The status line follows the reply channel: it hears of a switch, also by
// a message that is not queued, and of nothing else.
TEST_F(IntakeFixture, OnlyAMessageThatSwitchesTheReplyChannelIsAnnounced)
{
    int switches = 0;
    intake.setOnChannelSwitched([&] { ++switches; });
    struct Step {
        Channel channel;
        QByteArray bytes;
        int switches;
    };
    const Step steps[] = {
        {Channel::Broadcast, Alive, 0},        // the channel at start
        {Channel::WebSocket, Alive, 1},
        {Channel::WebSocket, Alive, 1},
        {Channel::Broadcast, "not json", 2},   // switches even though it fails
        {Channel::Multicast, Alive, 3},
        {Channel::Broadcast, Alive, 3},        // ignored once multicast is on
    };
    for (const Step& step : steps) {
        if (step.channel == Channel::WebSocket)
            intake.acceptText("10.0.0.5", QString::fromUtf8(step.bytes));
        else
            intake.acceptDatagram(step.channel, "10.0.0.5", step.bytes);
        EXPECT_EQ(switches, step.switches) << ChannelName(step.channel).toStdString();
    }
}

TEST_F(IntakeFixture, DuplicateQueryFromSamePeerWithinOneSecondIsDropped)
{
    clock.tick = 50000;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
    clock.tick += 300;
    EXPECT_FALSE(intake.acceptDatagram(Channel::Multicast, "10.0.0.5", Query));
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::MulticastRepeatLeft + "10.0.0.5, 10.0.0.5, 300"));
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
    const QString udpRead = DebugText::Prefix + DebugText::BroadcastUnserved;
    const QString multicastRead = DebugText::Prefix + DebugText::MulticastUnserved;
    const struct {
        Channel channel;
        QByteArray bytes;
        QString line;
    } cases[] = {
        // Broadcast first: the multicast cases lock it out.
        {Channel::Broadcast, "42", udpRead + "not a JSON object"},
        {Channel::Multicast, "{nope", multicastRead + "not JSON"},
        {Channel::Multicast, "[1,2]", multicastRead + "not a JSON object"},
        {Channel::Multicast, "\xa1\x20{}", multicastRead + "invalid CP949 text"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_FALSE(intake.acceptDatagram(c.channel, "10.0.0.5", c.bytes));
        EXPECT_TRUE(log.contains(c.line)) << c.line.toStdString();
    }
    intake.rejectOversized(Channel::Broadcast, "10.0.0.5", 9000);
    EXPECT_TRUE(log.contains(udpRead + "datagram of 9000 bytes from 10.0.0.5 exceeds 8192 bytes, not served"));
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
    // A room of a thousand PCs, each within its share: only the queue's
    // own bound stops them.
    const auto sender = [](size_t i) { return QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250); };
    for (size_t i = 0; i < capacity + 500; ++i)
        intake.acceptText(sender(i % 1000), "{\"command\":\"alive\",\"ip\":\"10.0.0.5\"}");
    EXPECT_EQ(state.recvQueue.size(), capacity);
    EXPECT_EQ(size_t(wakes), capacity);
    const auto fullLines = [&] { return log.lines().filter(DebugText::QueueDropping + "full").size(); };
    EXPECT_EQ(fullLines(), 1);
    EXPECT_TRUE(log.lines().filter("dropping its surplus").isEmpty());

    state.recvQueue.pop();
    EXPECT_TRUE(intake.acceptText("10.0.0.5", "{}"));   // served again once there is room
    // Still the same flood: each record served frees a place the next one
    // takes, which is no new burst (that was a line per few datagrams).
    intake.acceptText("10.0.0.6", "{}");
    EXPECT_EQ(fullLines(), 1);
    while (state.recvQueue.pop()) {
    }
    for (size_t i = 0; i < capacity + 1; ++i)
        intake.acceptText(sender(i % 1000), "{\"command\":\"alive\",\"ip\":\"10.0.0.5\"}");
    EXPECT_EQ(fullLines(), 2);   // a new flood once the queue had drained
}

TEST(IntakeFlood, OneSenderHoldsAtMostItsShareWithOneLinePerBurst)
{
    ServiceState state;
    FakeClock clock;
    RequestIntake intake{state, clock, {[] { return QStringList{}; }, [] { return QString(); }}};
    DebugCapture log;
    const size_t share = state.recvQueue.senderShare();
    const QByteArray alive = R"({"command":"alive","ip":"10.0.0.9"})";
    const auto surplusLines = [&] {
        return log.lines().filter(DebugText::Prefix + DebugText::QueueDropping
                                  + "10.0.0.9 holds 16 messages, dropping its surplus until they are served: multicast")
            .size();
    };
    size_t queued = 0;
    for (int i = 0; i < 5000; ++i)
        queued += intake.acceptDatagram(Channel::Multicast, "10.0.0.9", alive);
    EXPECT_EQ(queued, share);
    EXPECT_EQ(surplusLines(), 1);
    // The surplus is not even read: two lines per queued message, one for the burst.
    EXPECT_EQ(log.lines().size(), int(2 * share + 1));

    // Others are taken while the flooder is held at its share, on any
    // channel, and the flooder's own WebSocket messages count against it.
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.2", Query));
    EXPECT_TRUE(intake.acceptText("10.0.0.3", QString::fromUtf8(Alive), 4));
    EXPECT_FALSE(intake.acceptText("10.0.0.9", QString::fromUtf8(Alive), 5));
    EXPECT_EQ(surplusLines(), 1);

    // Served one: one more is taken, the next is still this burst's surplus.
    const auto first = state.recvQueue.pop();
    EXPECT_EQ(first->sender(), "10.0.0.9");
    EXPECT_TRUE(intake.acceptDatagram(Channel::Multicast, "10.0.0.9", alive));
    EXPECT_FALSE(intake.acceptDatagram(Channel::Multicast, "10.0.0.9", alive));
    EXPECT_EQ(surplusLines(), 1);

    // All served: the next flood is a new burst with its own line.
    while (state.recvQueue.pop()) {}
    for (int i = 0; i < 100; ++i)
        intake.acceptDatagram(Channel::Multicast, "10.0.0.9", alive);
    EXPECT_EQ(state.recvQueue.size(), share);
    EXPECT_EQ(surplusLines(), 2);
}

// A source that names no single PC (forged: the LAN's broadcast address, its
// network, a multicast group, 0.0.0.0) is dropped before anything else, the
// channel flags included, with one line per burst.
TEST(IntakeSources, BroadcastNetworkMulticastAndUnspecifiedSourcesAreDropped)
{
    ServiceState state;
    FakeClock clock;
    clock.tick = 100000;
    RequestIntake intake{state, clock,
                         {[] { return QStringList{"10.231.0.1"}; }, [] { return QString("10.231.0.1"); },
                          [] { return std::vector<LocalIPv4Network>{{0x0AE70001, 24}}; }}};
    DebugCapture log;
    const QString udpRead = DebugText::Prefix + DebugText::BroadcastUnserved;
    const QString multicastRead = DebugText::Prefix + DebugText::MulticastUnserved;
    const struct {
        Channel channel;
        const char* peer;
        QString line;
    } cases[] = {
        {Channel::Broadcast, "10.231.0.255", udpRead + "10.231.0.255 is a broadcast address, not served (one line per burst)"},
        {Channel::Multicast, "10.231.0.0", multicastRead + "10.231.0.0 is a network address, not served (one line per burst)"},
        {Channel::Multicast, "0.0.0.0", multicastRead + "0.0.0.0 is a unspecified address, not served (one line per burst)"},
        {Channel::Broadcast, "239.0.6.107", udpRead + "239.0.6.107 is a multicast address, not served (one line per burst)"},
        {Channel::Broadcast, "255.255.255.255", udpRead + "255.255.255.255 is a broadcast address, not served (one line per burst)"},
    };
    for (const auto& c : cases) {
        log.clear();
        for (int i = 0; i < 50; ++i) {
            EXPECT_FALSE(intake.acceptDatagram(c.channel, c.peer, Alive));
            clock.tick += 10;
        }
        EXPECT_EQ(log.lines(), QStringList{c.line}) << c.peer;
    }
    EXPECT_FALSE(state.multicastEnabled);
    EXPECT_EQ(state.recvQueue.size(), 0u);
    // After a quiet spell the same source starts a new burst.
    clock.tick += 5000;
    log.clear();
    intake.acceptDatagram(Channel::Broadcast, "10.231.0.255", Alive);
    EXPECT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.231.0.254", Alive));
}

// In the closed room a datagram from a source on none of our subnets is
// dropped before anything else (the channel flags included), with one line
// per burst for all such sources together; in the default room it is
// queued, and served after the room's own senders.
TEST(IntakeSources, OffSubnetDatagramsDroppedInTheClosedRoomAndServedLastInTheDefault)
{
    ServiceState state;
    FakeClock clock;
    clock.tick = 100000;
    bool closed = true;
    RequestIntake intake{state, clock,
                         {[] { return QStringList{"10.231.0.1"}; }, [] { return QString("10.231.0.1"); },
                          [] { return std::vector<LocalIPv4Network>{{0x0AE70001, 24}}; }}};
    intake.setClosedRoomCheck([&] { return closed; });
    DebugCapture log;
    state.webSocketMode = true;
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(intake.acceptDatagram(i % 2 ? Channel::Multicast : Channel::Broadcast,
                                           QStringLiteral("10.232.0.%1").arg(i + 1), Alive));
        clock.tick += 10;
    }
    EXPECT_EQ(log.lines(), (QStringList{
        DebugText::Prefix + DebugText::BroadcastUnserved
            + "10.232.0.1 is on no subnet of this machine, not served in a closed room (one line per burst)",
        DebugText::Prefix + DebugText::MulticastUnserved
            + "10.232.0.2 is on no subnet of this machine, not served in a closed room (one line per burst)"}));
    EXPECT_TRUE(state.webSocketMode);
    EXPECT_FALSE(state.multicastEnabled);
    EXPECT_EQ(state.recvQueue.size(), 0u);

    // WebSocket has a TCP handshake behind it; the room's own datagrams pass.
    EXPECT_TRUE(intake.acceptText("10.232.0.1", QString::fromUtf8(Alive)));
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.231.0.7", Alive));
    closed = false;
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.232.0.9", Alive));
    EXPECT_TRUE(intake.acceptDatagram(Channel::Broadcast, "10.231.0.8", Alive));
    QStringList served;
    while (auto r = state.recvQueue.pop())
        served << r->sender();
    EXPECT_EQ(served, (QStringList{"10.231.0.7", "10.232.0.1", "10.231.0.8", "10.232.0.9"}));
}

// Under a flood of many senders the single messages' lines give way to one
// line for the spell, and come back once the queue has drained.
TEST(IntakeFlood, ManySendersGetOneLineWhileTheQueueIsCrowded)
{
    ServiceState state;
    FakeClock clock;
    RequestIntake intake{state, clock, {[] { return QStringList{}; }, [] { return QString(); }}};
    DebugCapture log;
    for (int i = 0; i < 1000; ++i)
        intake.acceptDatagram(Channel::Broadcast, QStringLiteral("10.9.%1.%2").arg(i / 200).arg(i % 200 + 1), Alive);
    EXPECT_EQ(state.recvQueue.size(), 1000u);
    EXPECT_EQ(log.lines().filter("lines of single messages left out").size(), 1);
    EXPECT_EQ(log.lines().size(), int(2 * RecvQueue::CrowdedSize + 1));
    while (state.recvQueue.pop()) {}
    log.clear();
    intake.acceptDatagram(Channel::Broadcast, "10.9.9.9", Alive);
    EXPECT_EQ(log.lines().size(), 2);
}

TEST_F(IntakeFixture, RecordsCarryTheSenderAndTheWebSocketConnection)
{
    intake.acceptDatagram(Channel::Broadcast, "10.0.0.5", Alive);
    intake.acceptText("10.0.0.6", QString::fromUtf8(Alive), 17);
    const auto datagram = state.recvQueue.pop();
    const auto text = state.recvQueue.pop();
    EXPECT_EQ(datagram->sender(), "10.0.0.5");
    EXPECT_EQ(datagram->connection(), 0u);
    EXPECT_EQ(text->sender(), "10.0.0.6");
    EXPECT_EQ(text->connection(), 17u);
}

} // namespace
