/*
 * Tests the path a received record takes: DrainOneRecord takes one ClientRequest from
 * ServiceState's recvQueue, filters it by channel, and hands it to a RequestHandler, whose request
 * debug lines are held back until the reply has gone. DeferredDebugLines does that holding.
 * DrainPacer spaces records on a 5 ms grid that the drain timer follows, and DrainBurst simulates
 * that timer. ReplyFanout turns a reply into bytes and chooses the multicast and broadcast
 * channels or the WebSocket channel, based on ServiceState's webSocketMode or on the channel the
 * asker names; FakeChannels records what each channel sent.
 */
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "service/ServiceState.h"
#include "service/RecvDrain.h"
#include "service/RequestIntake.h"
#include "service/ReplyFanout.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <chrono>
#include <functional>
#include <vector>

namespace {

// Maps a name such as "multicast" to its Channel by comparing it with ChannelName of each of the
// three channels; any other name gives nullopt, which is passed on to ClientRequest::parse
// unchanged.
std::optional<Channel> ChannelNamed(const QString& name)
{
    for (const Channel c : {Channel::Broadcast, Channel::Multicast, Channel::WebSocket})
        if (name == ChannelName(c))
            return c;
    return std::nullopt;
}

struct RecordingHandler : RequestHandler {
    QStringList calls;
    QStringList origins;
    // When set, serveRequest throws after it has logged and recorded the call, so failing calls
    // are still counted.
    bool fail = false;
    std::function<void()> onReply;   // where a real handler sends its reply
    std::optional<RequestReply> serveRequest(const ClientRequest& request) override
    {
        DebugLog(0, DebugText::Request + request.jsonText());
        calls << request.jsonText();
        const RequestOrigin from = request.origin();
        origins << QStringLiteral("%1#%2 %3").arg(from.peer).arg(from.connection).arg(from.channel);
        if (fail)
            throw PellixError("Unable to write to List.ini");
        return RequestReply(QStringLiteral("reply"), ReplyAddressee::Everyone());
    }
    void sendReply(const RequestReply&) override
    {
        if (onReply)
            onReply();
    }
};

struct DrainFixture : testing::Test {
    ServiceState state;
    RecordingHandler handler;
    DebugCapture log;
    // Parses the text on the named channel with the sender's peer address and connection id, then
    // pushes it onto the shared receive queue that DrainOneRecord reads.
    void queue(const char* type, const char* text, const char* peer = "", uint64_t connection = 0)
    {
        state.recvQueue.push(ClientRequest::parse(ChannelNamed(QLatin1String(type)), QString::fromUtf8(text),
                                                  QLatin1String(peer), connection));
    }
};

TEST_F(DrainFixture, OneRecordPerCallHandedOnWithTheTextAsItArrived)
{
    // The extra space after the comma shows the difference between the two texts: the handler
    // receives normalized JSON without it, while the intake debug line keeps the text exactly as
    // it arrived.
    queue("broadcast", R"({"command":"query_cdkey", "ip":"1.2.3.4","param":5})");
    queue("websocket", R"({"command":"query_cdkey_list","ip":"1.2.3.5"})");
    // Returns true when it took a record, and it takes exactly one per call.
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_EQ(handler.calls.size(), 1);
    while (DrainOneRecord(state, handler)) {}
    EXPECT_EQ(handler.calls, (QStringList{"{\"command\":\"query_cdkey\",\"ip\":\"1.2.3.4\",\"param\":5}",
                                          "{\"command\":\"query_cdkey_list\",\"ip\":\"1.2.3.5\"}"}));
    EXPECT_EQ(log.lines().first(),
              DebugText::Prefix + DebugText::Broadcast + "{\"command\":\"query_cdkey\", \"ip\":\"1.2.3.4\",\"param\":5}");
    // Once the queue is empty it returns false.
    EXPECT_FALSE(DrainOneRecord(state, handler));
}

TEST_F(DrainFixture, ARequestsDebugLinesFollowItsReplyInTheirOrder)
{
    const char* text = R"({"command":"query_cdkey","ip":"1.2.3.4"})";
    // A fresh log for each round. onReply takes a snapshot of the log at the moment the reply is
    // sent, and that snapshot must be empty. In the failing round no reply is sent, yet both lines
    // must still be written afterwards, in order.
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the request fails" : "the request is served");
        log.clear();
        handler.fail = fail;
        QStringList atReply;
        handler.onReply = [&] { atReply = log.lines(); };
        queue("broadcast", text);
        DrainOneRecord(state, handler);
        EXPECT_TRUE(atReply.isEmpty()) << "written before the reply: " << atReply.join(" / ").toStdString();
        EXPECT_EQ(log.lines(), (QStringList{DebugText::Prefix + DebugText::Broadcast + text,
                                            DebugText::Prefix + DebugText::Request + text}));
    }
}

// Lines are held while a DeferredDebugLines object lives. Closing the inner one writes nothing;
// the outer one, destroyed during unwinding, writes both lines in the order they were logged.
TEST(DeferredDebugLines, OnlyTheOutermostWritesAndAnExceptionDoesNotLoseThem)
{
    DebugCapture log;
    try {
        const DeferredDebugLines outer;
        DebugLog(0, "one");
        {
            const DeferredDebugLines inner;
            DebugLog(0, "two");
        }
        // The inner deferral has ended and nothing is out yet.
        EXPECT_TRUE(log.lines().isEmpty());
        throw PellixError("gone");
    } catch (const PellixError&) {
    }
    EXPECT_EQ(log.lines(), (QStringList{DebugText::Prefix + "one", DebugText::Prefix + "two"}));
    DebugLog(0, "three");
    EXPECT_EQ(log.lines().last(), DebugText::Prefix + "three") << "outside a deferral a line goes out at once";
}

TEST_F(DrainFixture, KeepsOnlyTheDatagramChannelInUseAndAlwaysWebSocket)
{
    queue("broadcast", R"({"command":"alive","ip":"b"})");
    queue("multicast", R"({"command":"alive","ip":"m"})");
    queue("websocket", R"({"command":"alive","ip":"w"})");
    // The channel check is made when a record is drained, not when it is queued. "m" was queued
    // before multicast was switched off and is still dropped, and "b2", queued after multicast was
    // switched on, is dropped too.
    state.multicastEnabled = false;
    DrainOneRecord(state, handler);
    DrainOneRecord(state, handler);
    state.multicastEnabled = true;
    queue("broadcast", R"({"command":"alive","ip":"b2"})");
    queue("multicast", R"({"command":"alive","ip":"m2"})");
    while (DrainOneRecord(state, handler)) {}
    EXPECT_EQ(handler.calls, (QStringList{"{\"command\":\"alive\",\"ip\":\"b\"}",
                                          "{\"command\":\"alive\",\"ip\":\"w\"}",
                                          "{\"command\":\"alive\",\"ip\":\"m2\"}"}));
}

TEST_F(DrainFixture, ErrorsOfOneMessageAreSwallowedAndTheNextIsServed)
{
    handler.fail = true;
    queue("broadcast", R"({"command":"alive","ip":"a"})");
    queue("broadcast", R"({"command":"alive","ip":"a2"})");
    // A failing handler's exception does not escape; the call still reports a record taken and
    // removes it from the queue.
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_EQ(state.recvQueue.size(), 0u);
    handler.fail = false;
    queue("broadcast", R"({"command":"alive","ip":"b"})");
    DrainOneRecord(state, handler);
    EXPECT_EQ(handler.calls.last(), "{\"command\":\"alive\",\"ip\":\"b\"}");
}

TEST_F(DrainFixture, HandlersLearnWhoSentTheRecord)
{
    queue("multicast", R"({"command":"alive","ip":"10.0.0.7"})", "10.0.0.5", 0);
    queue("websocket", R"({"command":"query_cdkey_list","ip":"10.0.0.7"})", "10.0.0.6", 42);
    state.multicastEnabled = true;
    while (DrainOneRecord(state, handler)) {}
    // The multicast record was queued with connection 0, the WebSocket record with 42.
    EXPECT_EQ(handler.origins, (QStringList{"10.0.0.5#0 multicast", "10.0.0.6#42 websocket"}));
}

TEST(DrainPacer, TakesAtOnceWhenIdleAndAtMostOneRecordPer5Ms)
{
    using namespace std::chrono_literals;
    // The first record may be taken at once; the next one only when a full Period has passed, so
    // at 4999 µs it is still refused.
    DrainPacer pacer;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_TRUE(pacer.mayTakeRecord(t0));
    pacer.markTaken(t0);
    EXPECT_FALSE(pacer.mayTakeRecord(t0 + 4999us));
    EXPECT_TRUE(pacer.mayTakeRecord(t0 + 5ms));
    EXPECT_TRUE(pacer.mayTakeRecord(t0 + 2s));
}

// A burst drained the way the window's timer drains it: take a record when
// the pacer allows, do the record's work, set the timer for the delay the
// pacer gives, wake up a little late.
std::vector<std::chrono::steady_clock::time_point> DrainBurst(int records, std::chrono::microseconds work,
                                                              std::chrono::microseconds timerLate)
{
    DrainPacer pacer;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::steady_clock::time_point> taken;
    // Time always advances by the pacer's delay plus the lateness, even in a round where no record
    // was allowed; a taken record also adds its work time first.
    while (int(taken.size()) < records) {
        if (pacer.mayTakeRecord(now)) {
            pacer.markTaken(now);
            taken.push_back(now);
            now += work;
        }
        now += pacer.delayUntilNextTick(now) + timerLate;
    }
    return taken;
}

TEST(DrainPacer, BurstKeepsOneRecordPerTickCountedFromTickToTick)
{
    using namespace std::chrono_literals;
    using std::chrono::microseconds;
    struct Case {
        const char* name;
        microseconds work;
        microseconds timerLate;
    };
    // The timer's whole milliseconds round each delay up by up to 1 ms; the
    // grid must absorb that as it absorbs the work.
    const Case cases[] = {
        {"light work", 300us, 60us},
        {"work that rounds up by almost 1 ms", 1001us, 0us},
        {"work close to a tick", 4700us, 200us},
    };
    for (const Case& c : cases) {
        const auto taken = DrainBurst(1000, c.work, c.timerLate);
        for (size_t k = 1; k < taken.size(); ++k) {
            // The bounds show the grid is counted from tick to tick. With 4700 µs of work and a
            // timer 200 µs late, record 10 must fall between 50 ms and 51.2 ms after the first
            // one.
            const auto sinceFirst = taken[k] - taken[0];
            // Never ahead of one record per 5 ms ...
            ASSERT_GE(sinceFirst, DrainPacer::Period * k) << c.name << ", record " << k;
            // ... and never drifting behind it by the work.
            ASSERT_LE(sinceFirst, DrainPacer::Period * k + 1ms + c.timerLate) << c.name << ", record " << k;
        }
    }
}

TEST(DrainPacer, RecordsLongerThanATickFollowEachOtherWithoutWaiting)
{
    using namespace std::chrono_literals;
    // Work longer than one Period: each gap must be at least the 12 ms of work and less than one
    // rounded-up timer millisecond plus the lateness on top of that.
    const auto taken = DrainBurst(50, 12ms, 100us);
    for (size_t k = 1; k < taken.size(); ++k) {
        EXPECT_GE(taken[k] - taken[k - 1], 12ms) << k;
        EXPECT_LT(taken[k] - taken[k - 1], 13ms + 100us) << k;
    }
}

// What an overrun leaves owed, and what a pause does not.
TEST(DrainPacer, OwesTheRecordsOfAnOverrunButNothingForAPause)
{
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        const char* name;
        std::chrono::microseconds at;   // after the first record, taken at t0
        bool idle;                      // the queue ran empty meanwhile
        int owed;
    };
    // Without idling, 17 ms spans the ticks at 5, 10 and 15 ms, so 3 are owed. markIdle restarts
    // the count, so at most one record is owed however long the pause, and none if it is shorter
    // than a Period.
    const Case cases[] = {
        {"within the step", 4999us, false, 0},
        {"at the next tick", 5ms, false, 1},
        {"late by a millisecond", 6ms, false, 1},
        {"a save of 17 ms", 17ms, false, 3},
        {"a pause of 17 ms", 17ms, true, 1},
        {"a quiet minute", 60s, true, 1},
        {"an arrival just after a pause began", 2ms, true, 0},
    };
    for (const Case& c : cases) {
        DrainPacer pacer;
        pacer.markTaken(t0);
        if (c.idle)
            pacer.markIdle();
        EXPECT_EQ(pacer.owed(t0 + c.at), c.owed) << c.name;
    }
    // The owed records taken together put the grid where one per 5 ms puts it.
    DrainPacer pacer;
    pacer.markTaken(t0);
    // Taking the three owed records at once moves the grid to t0+15ms. The next tick is then at 20
    // ms, so nothing is owed at 19 ms and the delay from 17 ms is 3 ms.
    pacer.markTaken(t0 + 17ms, 3);
    EXPECT_EQ(pacer.owed(t0 + 19ms), 0);
    EXPECT_EQ(pacer.delayUntilNextTick(t0 + 17ms), 3ms);
}

// The three channels, writing what they send into one list: "ws", "mc" or
// "bc", the addressee when there is one, and the bytes in hex.
struct FakeChannels {
    // Each fake writes its name, the addressee when there is one (for WebSocket also
    // "#connection"), and the bytes in hex into the owner's shared list.
    struct Fake : ReplyChannel {
        Fake(FakeChannels& owner, const char* channelName) : all(owner), name(QLatin1String(channelName)) {}
        void sendReply(const QByteArray& b) override
        {
            check();
            all.sent << name + " " + QString::fromLatin1(b.toHex());
        }
        void sendReplyTo(const QByteArray& b, const QString& address, uint64_t connection) override
        {
            check();
            const QString to = name == "ws" ? QStringLiteral("%1#%2").arg(address).arg(connection) : address;
            all.sent << name + " " + to + " " + QString::fromLatin1(b.toHex());
        }
        void check() const
        {
            // The failure is thrown before anything is recorded, so a failed multicast leaves no
            // entry in the list.
            if (name == "mc" && all.multicastFails)
                throw PellixError("send failed");
        }
        FakeChannels& all;
        QString name;
    };
    QStringList sent;
    bool multicastFails = false;
    Fake webSocket{*this, "ws"};
    Fake multicast{*this, "mc"};
    Fake broadcast{*this, "bc"};

    // A fresh fanout is built for each send, so changes to the state between sends take effect.
    ReplyFanout fanout(const ServiceState& state) { return ReplyFanout(state, webSocket, multicast, broadcast); }
};

TEST(ProcessAckCdkeyInfo, ChannelChosenAtSendTimeInAnsiBytes)
{
    ServiceState state;
    FakeChannels channels;
    DebugCapture log;
    // In datagram mode the reply goes to multicast and then broadcast; "가" arrives as the bytes
    // b0a1.
    channels.fanout(state).send(QStringLiteral("가"));
    EXPECT_EQ(channels.sent, (QStringList{"mc b0a1", "bc b0a1"}));
    EXPECT_EQ(log.lines(), QStringList{DebugText::Prefix + DebugText::Reply + "가"});

    state.webSocketMode = true;
    channels.sent.clear();
    log.clear();
    channels.fanout(state).send(QStringLiteral("가"));
    EXPECT_EQ(channels.sent, QStringList{"ws b0a1"});
    EXPECT_EQ(log.lines(), QStringList{DebugText::Prefix + DebugText::WebSocketReply + "가"});

    state.webSocketMode = false;
    channels.sent.clear();
    channels.multicastFails = true;
    // The multicast fails first and broadcast is never tried, so nothing was sent.
    EXPECT_THROW(channels.fanout(state).send(QStringLiteral("x")), PellixError);
    EXPECT_TRUE(channels.sent.isEmpty());   // no broadcast after a failed multicast
}

TEST(ProcessAckCdkeyInfo, ForTheAskerTheSameWayToTheAskerOnly)
{
    struct Case {
        bool webSocketMode;
        ReplyAddressee to;
        QStringList sent;
        QString line;
    };
    const QString datagramLine = DebugText::Prefix + DebugText::ReplyTo + "10.0.0.5 : 가";
    const QString webSocketLine = DebugText::Prefix + DebugText::WebSocketReplyTo + "10.0.0.5: 가";
    const QString unsentLine = DebugText::Prefix + DebugText::ReplyUnaddressed + "가";
    // In datagram mode the connection id is ignored, while WebSocket sends add it as "#7" or "#0".
    // An asker that names a channel overrides webSocketMode. An empty address sends nothing but
    // still logs an unaddressed line.
    const Case cases[] = {
        {false, ReplyAddressee::Asker("10.0.0.5"), {"mc 10.0.0.5 b0a1", "bc 10.0.0.5 b0a1"},
         datagramLine},
        {false, ReplyAddressee::Asker("10.0.0.5", 7), {"mc 10.0.0.5 b0a1", "bc 10.0.0.5 b0a1"},
         datagramLine},
        {true, ReplyAddressee::Asker("10.0.0.5"), {"ws 10.0.0.5#0 b0a1"},
         webSocketLine},
        {true, ReplyAddressee::Asker("10.0.0.5", 7), {"ws 10.0.0.5#7 b0a1"},
         webSocketLine},
        // An asker that names its channel is answered on it, whatever
        // channel another PC switched the room to.
        {true, ReplyAddressee::Asker("10.0.0.5", 0, "multicast"), {"mc 10.0.0.5 b0a1", "bc 10.0.0.5 b0a1"},
         datagramLine},
        {true, ReplyAddressee::Asker("10.0.0.5", 0, "broadcast"), {"mc 10.0.0.5 b0a1", "bc 10.0.0.5 b0a1"},
         datagramLine},
        {false, ReplyAddressee::Asker("10.0.0.5", 7, "websocket"), {"ws 10.0.0.5#7 b0a1"},
         webSocketLine},
        // An asker without an address is nobody: the reply goes nowhere
        // rather than to everyone.
        {false, ReplyAddressee::Asker(""), {}, unsentLine},
        {true, ReplyAddressee::Asker(""), {}, unsentLine},
    };
    for (const Case& c : cases) {
        ServiceState state;
        state.webSocketMode = c.webSocketMode;
        FakeChannels channels;
        DebugCapture log;
        channels.fanout(state).send(QStringLiteral("가"), c.to);
        EXPECT_EQ(channels.sent, c.sent) << c.line.toStdString();
        EXPECT_EQ(log.lines(), QStringList{c.line});
    }

    // An addressed send stops at a failed multicast in the same way.
    ServiceState state;
    FakeChannels channels;
    channels.multicastFails = true;
    EXPECT_THROW(channels.fanout(state).send(QStringLiteral("x"), ReplyAddressee::Asker("10.0.0.5")),
                 PellixError);
    EXPECT_TRUE(channels.sent.isEmpty());
}

} // namespace
