#include "common/ProcessState.h"
#include "service/RequestIntake.h"
#include "service/WebSocketChannel.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>
#include <gtest/gtest.h>

namespace {

// The server side on an ephemeral loopback port; the client is Qt's own.
struct WebSocketFixture : testing::Test {
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    ProcessState state;
    FakeClock clock;
    RequestIntake intake{state, clock, {[] { return QStringList{}; }, [] { return QStringLiteral("10.9.9.9"); }}};
    WebSocketChannel channel{intake};
    QWebSocket client;
    DebugCapture log;

    void SetUp() override
    {
        channel.listen(0);
        QSignalSpy connected(&client, &QWebSocket::connected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/any/path").arg(channel.serverPort())));
        ASSERT_TRUE(connected.wait(5000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 1; }, 5000));
    }
};

TEST_F(WebSocketFixture, TextIsQueuedBinaryIgnoredRepliesGoOutAsBinaryFrames)
{
    EXPECT_TRUE(log.lines().filter(QRegularExpression("^VarnokCdkey : ServerOnConnect : 127\\.0\\.0\\.1, \\d+$")).size() == 1);
    client.sendBinaryMessage(R"({"command":"alive","ip":"1.1.1.1"})");
    client.sendTextMessage(QStringLiteral(R"({"command":"alive","ip":"가"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.recvQueue.size() == 1; }, 5000));
    auto record = state.recvQueue.pop();
    EXPECT_EQ(record->Type_, "websocket");
    EXPECT_EQ(record->Datas, QStringLiteral(R"({"command":"alive","ip":"가"})"));
    EXPECT_TRUE(state.WebSocketMode);

    QSignalSpy binary(&client, &QWebSocket::binaryMessageReceived);
    channel.sendToAll(QByteArray("\xb0\xa1"));
    ASSERT_TRUE(binary.wait(5000));
    EXPECT_EQ(binary.at(0).at(0).toByteArray(), QByteArray("\xb0\xa1"));
}

TEST_F(WebSocketFixture, OversizedMessageClosesTheConnectionWithALineAndOthersGoOn)
{
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    client.sendTextMessage(QString(int(WebSocketChannel::MaxMessageSize) + 100, QLatin1Char('x')));
    ASSERT_TRUE(closed.wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 0; }, 5000));
    EXPECT_EQ(state.recvQueue.size(), 0u);
    EXPECT_EQ(log.lines().filter("WebSocketServerTextReceived : 127.0.0.1, closed").size(), 1);

    QWebSocket second;
    QSignalSpy connected(&second, &QWebSocket::connected);
    second.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    ASSERT_TRUE(connected.wait(5000));
    second.sendTextMessage("{}");
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.recvQueue.size() == 1; }, 5000));
}

} // namespace
