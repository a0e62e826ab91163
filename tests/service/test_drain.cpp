#include "common/PellixError.h"
#include "service/ServiceState.h"
#include "service/RecvDrain.h"
#include "service/ReplyFanout.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct RecordingHandler : RequestHandler {
    QStringList calls;
    bool fail = false;
    void Process_Cdkey(const QString& Str_) override
    {
        calls << "cdkey " + Str_;
        if (fail)
            throw PellixError("Unable to write to List.ini");
    }
    void Process_Send_CdkeyList(const QString& ip_) override { calls << "list " + ip_; }
};

struct DrainFixture : testing::Test {
    ServiceState state;
    RecordingHandler handler;
    DebugCapture log;
    void queue(const char* type, const char* text) { state.recvQueue.push({type, QString::fromUtf8(text)}); }
};

TEST_F(DrainFixture, OneRecordPerCallRoutedByCommand)
{
    queue("broadcast", R"({"command":"query_cdkey","ip":"1.2.3.4","param":5})");
    queue("websocket", R"({"command":"query_cdkey_list","ip":"1.2.3.5"})");
    queue("websocket", R"({"command":"chat","ip":"1.2.3.5"})");
    queue("websocket", R"({"ip":"1.2.3.5"})");
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_EQ(handler.calls.size(), 1);
    while (DrainOneRecord(state, handler)) {}
    EXPECT_EQ(handler.calls, (QStringList{"cdkey {\"command\":\"query_cdkey\",\"ip\":\"1.2.3.4\",\"param\":5}",
                                          "list 1.2.3.5", "cdkey {\"ip\":\"1.2.3.5\"}"}));
    EXPECT_EQ(log.lines().first(), "VarnokCdkey : broadcast, {\"command\":\"query_cdkey\",\"ip\":\"1.2.3.4\",\"param\":5}");
    EXPECT_FALSE(DrainOneRecord(state, handler));
}

TEST_F(DrainFixture, KeepsOnlyTheDatagramChannelInUseAndAlwaysWebSocket)
{
    queue("broadcast", R"({"command":"alive","ip":"b"})");
    queue("multicast", R"({"command":"alive","ip":"m"})");
    queue("websocket", R"({"command":"alive","ip":"w"})");
    state.MultiCastEnable = false;
    DrainOneRecord(state, handler);
    DrainOneRecord(state, handler);
    state.MultiCastEnable = true;
    queue("broadcast", R"({"command":"alive","ip":"b2"})");
    queue("multicast", R"({"command":"alive","ip":"m2"})");
    while (DrainOneRecord(state, handler)) {}
    EXPECT_EQ(handler.calls, (QStringList{"cdkey {\"command\":\"alive\",\"ip\":\"b\"}",
                                          "cdkey {\"command\":\"alive\",\"ip\":\"w\"}",
                                          "cdkey {\"command\":\"alive\",\"ip\":\"m2\"}"}));
}

TEST_F(DrainFixture, AnotherServersListReplyIsIgnored)
{
    queue("broadcast", R"({"command":"query_cdkey_list","ip":"1.2.3.4","info":"{}"})");
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_TRUE(log.contains("VarnokCdkey : Timer_RecvDataTimer : reply of another server ignored, 1.2.3.4"));
}

TEST_F(DrainFixture, ErrorsOfOneMessageAreSwallowedAndTheNextIsServed)
{
    handler.fail = true;
    queue("broadcast", R"({"command":"alive","ip":"a"})");
    queue("broadcast", "not json");
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_TRUE(DrainOneRecord(state, handler));
    EXPECT_EQ(state.recvQueue.size(), 0u);
    handler.fail = false;
    queue("broadcast", R"({"command":"alive","ip":"b"})");
    DrainOneRecord(state, handler);
    EXPECT_EQ(handler.calls.last(), "cdkey {\"command\":\"alive\",\"ip\":\"b\"}");
}

TEST(DrainPacer, TakesAtOnceWhenIdleAndAtMostOneRecordPer5Ms)
{
    using namespace std::chrono_literals;
    DrainPacer pacer;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_TRUE(pacer.mayTakeRecord(t0));
    pacer.markTaken(t0);
    EXPECT_FALSE(pacer.mayTakeRecord(t0 + 4999us));
    EXPECT_TRUE(pacer.mayTakeRecord(t0 + 5ms));
    EXPECT_TRUE(pacer.mayTakeRecord(t0 + 2s));
}

struct FakeChannels : ReplyChannels {
    QStringList sent;
    bool multicastFails = false;
    void sendToWebSocketClients(const QByteArray& b) override { sent << "ws " + QString::fromLatin1(b.toHex()); }
    void sendMulticast(const QByteArray& b) override
    {
        if (multicastFails)
            throw PellixError("send failed");
        sent << "mc " + QString::fromLatin1(b.toHex());
    }
    void sendBroadcast(const QByteArray& b) override { sent << "bc " + QString::fromLatin1(b.toHex()); }
};

TEST(ProcessAckCdkeyInfo, ChannelChosenAtSendTimeInAnsiBytes)
{
    ServiceState state;
    FakeChannels channels;
    DebugCapture log;
    Process_Ack_CdkeyInfo(QStringLiteral("가"), state, channels);
    EXPECT_EQ(channels.sent, (QStringList{"mc b0a1", "bc b0a1"}));
    EXPECT_EQ(log.lines(), QStringList{"VarnokCdkey : Process_Ack_CdkeyInfo : 가"});

    state.WebSocketMode = true;
    channels.sent.clear();
    log.clear();
    Process_Ack_CdkeyInfo(QStringLiteral("가"), state, channels);
    EXPECT_EQ(channels.sent, QStringList{"ws b0a1"});
    EXPECT_EQ(log.lines(), QStringList{"VarnokCdkey : Process_Ack_CdkeyInfo Websocket: 가"});

    state.WebSocketMode = false;
    channels.sent.clear();
    channels.multicastFails = true;
    EXPECT_THROW(Process_Ack_CdkeyInfo(QStringLiteral("x"), state, channels), PellixError);
    EXPECT_TRUE(channels.sent.isEmpty());   // no broadcast after a failed multicast
}

} // namespace
