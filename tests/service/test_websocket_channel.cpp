#include "service/ServiceState.h"
#include "service/RequestIntake.h"
#include "service/WebSocketChannel.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QDir>
#include <QElapsedTimer>
#include <QWebSocket>
#include <algorithm>
#include <QSocketNotifier>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The server side on an ephemeral loopback port; the client is Qt's own.
struct WebSocketFixture : testing::Test {
    int argc = 0;
    QCoreApplication app{argc, nullptr};
    ServiceState state;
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
    const QRegularExpression connectLine(
        "^" + QRegularExpression::escape(DebugText::Prefix + DebugText::WebSocketConnected + "127.0.0.1, ") + "\\d+$");
    EXPECT_TRUE(log.lines().filter(connectLine).size() == 1);
    client.sendBinaryMessage(R"({"command":"alive","ip":"1.1.1.1"})");
    client.sendTextMessage(QStringLiteral(R"({"command":"alive","ip":"가"})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.recvQueue.size() == 1; }, 5000));
    auto record = state.recvQueue.pop();
    EXPECT_EQ(record->channelName(), "websocket");
    EXPECT_EQ(record->text(), QStringLiteral(R"({"command":"alive","ip":"가"})"));
    EXPECT_TRUE(state.webSocketMode);

    QSignalSpy binary(&client, &QWebSocket::binaryMessageReceived);
    channel.sendToAll(QByteArray("\xb0\xa1"));
    ASSERT_TRUE(binary.wait(5000));
    EXPECT_EQ(binary.at(0).at(0).toByteArray(), QByteArray("\xb0\xa1"));
}

// The server's end of the connection: the only connected TCP socket of this
// process whose local port is the channel's (the client's is ephemeral).
int AcceptedSocketOn(quint16 port)
{
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET
            && ntohs(local.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0
            && !listening)
            return fd;
    }
    return -1;
}

TEST_F(WebSocketFixture, ConnectionsSendWithoutNagleDelay)
{
    // A reply written while the ping before it is unacknowledged must go out
    // at once, not after the client's delayed ACK.
    const int fd = AcceptedSocketOn(channel.serverPort());
    ASSERT_GE(fd, 0);
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_NE(noDelay, 0);
}

// The client's end: the connected TCP socket of this process whose peer
// port is the channel's.
int ClientSocketTo(quint16 port)
{
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET
            && ntohs(peer.sin_port) == port)
            return fd;
    }
    return -1;
}

TEST_F(WebSocketFixture, ReplyLeavesAtOnceNotOnALaterTurnOfTheEventLoop)
{
    // Work posted meanwhile (the list reloads after a lease) runs on that
    // later turn; the reply must not wait behind it.
    const int fd = ClientSocketTo(channel.serverPort());
    ASSERT_GE(fd, 0);
    QCoreApplication::processEvents();
    int pending = -1;
    ASSERT_EQ(::ioctl(fd, FIONREAD, &pending), 0);
    ASSERT_EQ(pending, 0);
    channel.sendToAll(QByteArray("reply"));
    ASSERT_EQ(::ioctl(fd, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 2 + 5);   // one unmasked binary frame: two header bytes and the text
}

// A raw client that completes the upgrade and can then vanish with a reset.
int RawWebSocketClient(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char upgrade[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0
        || ::write(fd, upgrade, sizeof upgrade - 1) != ssize_t(sizeof upgrade - 1)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(WebSocketFixture, ClientThatVanishedDoesNotKeepTheReplyFromTheOthers)
{
    // A connection in the middle of the list is reset by its client; writing
    // a reply to it fails and ends it while the reply is still going out to
    // the others, each of which must get it exactly once.
    client.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 0; }, 5000));
    QWebSocket others[3];
    std::vector<std::unique_ptr<QSignalSpy>> received;
    int gone = -1;
    for (QWebSocket& other : others) {
        QSignalSpy connected(&other, &QWebSocket::connected);
        other.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
        ASSERT_TRUE(connected.wait(5000));
        received.push_back(std::make_unique<QSignalSpy>(&other, &QWebSocket::binaryMessageReceived));
        ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == int(received.size()) + (gone >= 0); }, 5000));
        if (gone < 0) {
            gone = RawWebSocketClient(channel.serverPort());
            ASSERT_GE(gone, 0);
            ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 2; }, 5000));
        }
    }
    ASSERT_EQ(channel.connectionCount(), 4);

    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(gone, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    ::close(gone);
    ::usleep(50000);   // the reset arrives; the server has not looked since
    channel.sendToAll(QByteArray("reply"));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(received.begin(), received.end(), [](const auto& spy) { return spy->size() >= 1; });
    }, 5000));
    QTest::qWait(100);
    for (const auto& spy : received) {
        ASSERT_EQ(spy->size(), 1);
        EXPECT_EQ(spy->at(0).at(0).toByteArray(), QByteArray("reply"));
    }
    EXPECT_EQ(channel.connectionCount(), 3);
}

TEST_F(WebSocketFixture, OversizedMessageClosesTheConnectionWithALineAndOthersGoOn)
{
    QSignalSpy closed(&client, &QWebSocket::disconnected);
    QSignalSpy countChanged(&channel, &WebSocketChannel::connectionCountChanged);
    client.sendTextMessage(QString(int(WebSocketChannel::MaxMessageSize) + 100, QLatin1Char('x')));
    ASSERT_TRUE(closed.wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 0; }, 5000));
    EXPECT_EQ(state.recvQueue.size(), 0u);
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketRead + "127.0.0.1, closed").size(), 1);
    EXPECT_EQ(countChanged.size(), 1);   // the status line hears of it

    QWebSocket second;
    QSignalSpy connected(&second, &QWebSocket::connected);
    second.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    ASSERT_TRUE(connected.wait(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return countChanged.size() == 2 && channel.connectionCount() == 1; }, 5000));
    second.sendTextMessage("{}");
    EXPECT_TRUE(QTest::qWaitFor([&] { return state.recvQueue.size() == 1; }, 5000));
}

TEST_F(WebSocketFixture, AnswerForOneConnectionOrForEveryConnectionOfOnePeer)
{
    QWebSocket second;
    QSignalSpy connected(&second, &QWebSocket::connected);
    second.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    ASSERT_TRUE(connected.wait(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 2; }, 5000));

    // Each connection's records name it, and no two connections share an id.
    client.sendTextMessage("{}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.recvQueue.size() == 1; }, 5000));
    second.sendTextMessage("{}");
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.recvQueue.size() == 2; }, 5000));
    const ClientRequest first = *state.recvQueue.pop();
    const ClientRequest other = *state.recvQueue.pop();
    EXPECT_EQ(first.sender(), "127.0.0.1");
    EXPECT_NE(first.connection(), 0u);
    EXPECT_NE(other.connection(), 0u);
    EXPECT_NE(first.connection(), other.connection());

    QSignalSpy toFirst(&client, &QWebSocket::binaryMessageReceived);
    QSignalSpy toSecond(&second, &QWebSocket::binaryMessageReceived);
    const auto heard = [&](QSignalSpy& spy) {
        QStringList out;
        for (const QList<QVariant>& call : spy)
            out << QString::fromLatin1(call.at(0).toByteArray());
        return out;
    };
    channel.sendToPeer("one", QStringLiteral("127.0.0.1"), other.connection());
    channel.sendToPeer("nobody", QStringLiteral("127.0.0.2"), 0);
    channel.sendToPeer("gone", QStringLiteral("127.0.0.1"), other.connection() + first.connection() + 100);
    channel.sendToPeer("both", QStringLiteral("127.0.0.1"), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return toFirst.size() == 1 && toSecond.size() == 2; }, 5000));
    QTest::qWait(100);
    EXPECT_EQ(heard(toFirst), QStringList{"both"});
    EXPECT_EQ(heard(toSecond), (QStringList{"one", "both"}));
}

// One PC opening connections without end holds only its few; the rest are
// closed at once with one line for the burst, and other PCs still connect.
// Handshakes under way count: silence after the TCP handshake holds a place.
TEST_F(WebSocketFixture, OneAddressHoldsAFewConnectionsAndTheRestAreRefused)
{
    std::vector<int> raw;
    for (int i = 0; i < 20; ++i)
        raw.push_back(RawWebSocketClient(channel.serverPort()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == WebSocketChannel::MaxConnectionsPerAddress; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(channel.connectionCount(), WebSocketChannel::MaxConnectionsPerAddress);
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 holds 8 connections, further ones refused").size(), 1);
    int refused = 0;
    for (int fd : raw) {
        char byte;
        // Closed at once: an end of stream, or a reset for the unread upgrade.
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        refused += got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    EXPECT_EQ(refused, 20 - (WebSocketChannel::MaxConnectionsPerAddress - 1));
    for (int fd : raw)
        ::close(fd);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 1; }, 5000));

    // Places are given back: the address may connect again.
    QWebSocket again;
    QSignalSpy connected(&again, &QWebSocket::connected);
    again.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    EXPECT_TRUE(connected.wait(5000));
}

// A client that answers no ping is closed after two idle periods; one that
// answers (Qt's client does by itself) stays however long it is silent.
TEST_F(WebSocketFixture, ConnectionThatAnswersNoPingIsClosed)
{
    channel.setIdlePingMs(100);
    QWebSocket answering;
    QSignalSpy connected(&answering, &QWebSocket::connected);
    answering.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    ASSERT_TRUE(connected.wait(5000));
    const int silent = RawWebSocketClient(channel.serverPort());   // never reads, so never answers
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 3; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 2; }, 5000));
    QTest::qWait(500);
    EXPECT_EQ(channel.connectionCount(), 2);
    EXPECT_EQ(answering.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 answered no ping for 300 ms, closed").size(), 1);
    ::close(silent);
}

TEST_F(WebSocketFixture, RefusedOriginNeverConnectsOthersDo)
{
    channel.setOriginCheck([](const QString& origin) -> std::optional<QString> {
        if (origin == QLatin1String("http://evil.example"))
            return QStringLiteral("refused ") + origin;
        return std::nullopt;
    });
    for (int i = 0; i < 3; ++i) {
        QWebSocket page(QStringLiteral("http://evil.example"));
        QSignalSpy connected(&page, &QWebSocket::connected);
        QSignalSpy disconnected(&page, &QWebSocket::disconnected);
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
        ASSERT_TRUE(disconnected.wait(5000));
        EXPECT_EQ(connected.size(), 0);
    }
    EXPECT_EQ(log.lines().filter("refused http://evil.example").size(), 1);
    QWebSocket launcher;
    QSignalSpy connected(&launcher, &QWebSocket::connected);
    launcher.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    EXPECT_TRUE(connected.wait(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 2; }, 5000));
}

} // namespace

namespace {

// Out of descriptors, the listener pauses with one line instead of spinning
// on a backlog it cannot take, and takes it once descriptors are free again.
TEST(WebSocketListener, OutOfDescriptorsPausesWithOneLineAndResumes)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    DebugCapture log;
    std::vector<int> accepted;
    WebSocketListener listener([&](int fd, const QString&) { accepted.push_back(fd); });
    listener.listen(0);
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(listener.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);   // waits in the backlog
        clients.push_back(fd);
    }
    {
        // Under UBSan the first call through a QSocketNotifier pointer has its
        // type checked, and the check needs a spare descriptor: spend that
        // first time here, while there are some.
        QSocketNotifier notifier(qintptr(clients[0]), QSocketNotifier::Read);
        QSocketNotifier* volatile through = &notifier;
        through->setEnabled(false);
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree);   // every descriptor below the limit is in use
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    QTest::qWait(300);
    const bool paused = listener.isPaused();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(paused);
    EXPECT_TRUE(accepted.empty());
    EXPECT_EQ(log.lines().filter("accepting paused").size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return accepted.size() == clients.size(); }, 5000));
    EXPECT_FALSE(listener.isPaused());
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "accepting again").size(), 1);
    for (int fd : accepted)
        ::close(fd);
    for (int fd : clients)
        ::close(fd);
}

} // namespace


namespace {

// One masked client frame (the mask key is zero, so the payload goes as it is).
void SendFrame(int fd, unsigned char opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    frame.append(char(0x80 | payload.size()));   // payloads up to 125 bytes
    frame.append(4, '\0');
    frame.append(payload);
    ::send(fd, frame.constData(), size_t(frame.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Reads what is there; true once the server has closed the connection.
bool ClosedByServer(int fd, QByteArray* received = nullptr)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            if (received)
                received->append(buffer, got);
            continue;
        }
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

int ConnectedTo(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

const char Upgrade[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

double ProcessCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

// What keeps a connection open: data, or the pong to a ping of ours; pongs
// that answer none of our pings do not, however many come.
TEST_F(WebSocketFixture, OnlyDataOrAnAnsweredPingKeepsAConnectionAlive)
{
    channel.setIdlePingMs(100);
    const struct {
        const char* name;
        int opcode;   // sent every 40 ms; 0: nothing
        QByteArray payload;
        bool staysOpen;
    } cases[] = {
        {"silent", 0, {}, false},
        {"pongs to no ping of ours", 0xA, "unasked", false},
        {"text messages", 0x1, "{}", true},
    };
    std::vector<int> fds;
    for (const auto& c : cases) {
        (void)c;
        fds.push_back(RawWebSocketClient(channel.serverPort()));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 4; }, 5000));
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 900) {
        for (size_t i = 0; i < fds.size(); ++i)
            if (cases[i].opcode)
                SendFrame(fds[i], (unsigned char)cases[i].opcode, cases[i].payload);
        QTest::qWait(40);
    }
    for (size_t i = 0; i < fds.size(); ++i) {
        EXPECT_EQ(!ClosedByServer(fds[i]), cases[i].staysOpen) << cases[i].name;
        ::close(fds[i]);
    }
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);   // Qt's client answers our pings
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 answered no ping for 300 ms, closed").size(), 2);
}

// A client that sends pings and never reads: the pongs it leaves unread pass
// the cap and the connection is closed with one line.
TEST_F(WebSocketFixture, ConnectionLeavingTooMuchUnreadIsClosed)
{
    const int fd = ConnectedTo(channel.serverPort(), 4096);
    ASSERT_EQ(::write(fd, Upgrade, sizeof Upgrade - 1), ssize_t(sizeof Upgrade - 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 2; }, 5000));
    const QByteArray payload(125, 'p');
    QElapsedTimer elapsed;
    elapsed.start();
    while (channel.connectionCount() == 2 && elapsed.elapsed() < 20000) {
        for (int i = 0; i < 64; ++i)
            SendFrame(fd, 0x9, payload);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(channel.connectionCount(), 1);
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 left more than 262144 bytes unread, closed").size(), 1);
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    ::close(fd);
}

// The pool export goes again only to a connection that took the last one:
// a reading client gets each, one that never reads only the first.
TEST_F(WebSocketFixture, PoolExportIsNotQueuedAgainBeforeTheLastWasTaken)
{
    const QByteArray poolExport = R"({"command":"query_cdkey_list","ip":"127.0.0.1","info":")" + QByteArray(60000, 'k') + "\"}";
    const int idle = ConnectedTo(channel.serverPort(), 4096);
    ASSERT_EQ(::write(idle, Upgrade, sizeof Upgrade - 1), ssize_t(sizeof Upgrade - 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 2; }, 5000));
    QSignalSpy toReader(&client, &QWebSocket::binaryMessageReceived);
    for (int round = 1; round <= 3; ++round) {
        channel.sendToPeer(poolExport, QStringLiteral("127.0.0.1"), 0);   // every connection of the address
        ASSERT_TRUE(QTest::qWaitFor([&] { return toReader.size() == round; }, 5000)) << round;
    }
    channel.sendToPeer("small reply", QStringLiteral("127.0.0.1"), 0);
    QByteArray received;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 300) {   // now it reads what was queued for it
        ClosedByServer(idle, &received);
        QTest::qWait(20);
    }
    EXPECT_EQ(received.count(R"({"command":"query_cdkey_list")"), 1);
    EXPECT_EQ(received.count("small reply"), 1);
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 has not taken the last pool export").size(), 1);
    ::close(idle);
}

// Handshakes: a head that arrives whole in time is served however it was
// cut; one that trickles past the time limit or runs past the byte limit
// ends the connection with a line. Waiting costs no CPU between arrivals.
TEST_F(WebSocketFixture, HandshakeMustArriveWholeWithinItsLimits)
{
    client.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel.connectionCount() == 0; }, 5000));
    channel.setHandshakeTimeLimitMs(600);
    const QByteArray head(Upgrade);
    const struct {
        const char* name;
        int count;
        int bytesPerStep;   // sent every 20 ms
        QByteArray text;
        bool upgraded;
    } cases[] = {
        {"whole head in pieces", 1, 40, head, true},
        {"trickled past the time limit", 6, 1, head, false},
        {"longer than the byte limit", 1, 4096, "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'x'), false},
    };
    struct Client {
        int fd;
        const QByteArray* text;
        int step;
        int sent = 0;
    };
    std::vector<Client> clients;
    for (const auto& c : cases)
        for (int i = 0; i < c.count; ++i)
            clients.push_back({ConnectedTo(channel.serverPort()), &c.text, c.bytesPerStep});
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 1000) {
        for (Client& c : clients) {
            const int n = int(std::min<qsizetype>(c.step, c.text->size() - c.sent));
            if (n > 0 && ::send(c.fd, c.text->constData() + c.sent, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL) == n)
                c.sent += n;
        }
        QTest::qWait(20);
    }
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    EXPECT_EQ(channel.connectionCount(), 1);
    EXPECT_EQ(channel.handshakesWaiting(), 0);
    size_t next = 0;
    for (const auto& c : cases)
        for (int i = 0; i < c.count; ++i, ++next)
            EXPECT_EQ(!ClosedByServer(clients[next].fd), c.upgraded) << c.name;
    EXPECT_EQ(log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 did not finish its handshake within 600 ms, closed").size()
                  + log.lines().filter(DebugText::WebSocketServer + "127.0.0.1 sent a handshake longer than 8192 bytes, closed").size(),
              1);   // one line per burst for the address
    // Both the client's side and ours run here: far below a busy loop's whole second.
    EXPECT_LT(cpu, 0.3);
    for (Client& c : clients)
        ::close(c.fd);
    // Their places are given back.
    QWebSocket again;
    QSignalSpy connected(&again, &QWebSocket::connected);
    again.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(channel.serverPort())));
    EXPECT_TRUE(connected.wait(5000));
}
