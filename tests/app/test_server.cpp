// The server without a window: made on a QCoreApplication only, as
// `Pellix --headless` runs it, and linked without Qt Gui. It opens the
// service's ports, so it runs in a private network namespace.
#include "app/PellixCoreApplication.h"
#include "app/PellixServer.h"
#include "common/ProcessState.h"
#include "common/ScrambleCodec.h"
#include "pool/PoolStore.h"
#include "service/ClientService.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTest>
#include <gtest/gtest.h>

namespace {
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_server";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

QString folder()
{
    return QCoreApplication::applicationDirPath() + "/";
}

// A List.ini with one Steam account beside the test, removed with the
// history the server writes.
class RoomFiles {
public:
    RoomFiles()
    {
        QFile list(folder() + "List.ini");
        list.open(QIODevice::WriteOnly);
        list.write(("[Steam]\r\n" + ScrambleText("pcbang_steam01", CodecKey) + "_7=" +
                    ScrambleText("hunter2", CodecKey) + "\r\n").toLatin1());
    }
    ~RoomFiles()
    {
        QFile::remove(folder() + "List.ini");
        QDir(folder() + "history").removeRecursively();
    }
};

// The payload of the first whole binary frame in `bytes` (unmasked, as a
// server sends them), skipping control frames; null while none is whole.
QByteArray FirstBinaryFrame(const QByteArray& bytes)
{
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        const quint8 opcode = quint8(bytes[at]) & 0x0f;
        qsizetype length = quint8(bytes[at + 1]) & 0x7f;
        qsizetype header = 2;
        if (length == 126) {
            if (bytes.size() - at < 4)
                return {};
            length = quint8(bytes[at + 2]) << 8 | quint8(bytes[at + 3]);
            header = 4;
        }
        if (bytes.size() - at < header + length)
            return {};
        if (opcode == 0x2)
            return bytes.mid(at + header, length);
        at += header + length;
    }
    return {};
}

bool MapsQtGui()
{
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("libQt6Gui") || text.contains("libQt6Widgets");
}
}

TEST(PellixServer, StartsOnCoreApplicationWithoutQtGui)
{
    app();
    for (const char* name : {"cdup", "cdup.exe", "keep.me"}) {
        QFile f(folder() + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ProcessState state;
    PellixServer server(state);
    EXPECT_FALSE(MapsQtGui());
    EXPECT_EQ(QCoreApplication::instance()->metaObject()->className(), QByteArray("QCoreApplication"));
    EXPECT_EQ(state.exePath, folder());
    EXPECT_FALSE(QFile::exists(folder() + "cdup"));
    EXPECT_FALSE(QFile::exists(folder() + "cdup.exe"));
    EXPECT_TRUE(QFile::remove(folder() + "keep.me"));
    EXPECT_TRUE(server.updateTimer().isActive());
    EXPECT_EQ(server.updateTimer().interval(), 100);
    EXPECT_TRUE(server.drainTimer().isActive());
    EXPECT_TRUE(server.timeOutTimer().isActive());
    EXPECT_FALSE(server.aliveTimer().isActive());
}

// An idle drain sets no tick (an idle server must not wake 200 times a
// second), and a record that arrives then is still served, as are records
// that arrive while others wait.
TEST(PellixServer, IdleDrainSetsNoTickAndArrivalsAreStillServed)
{
    app();
    ProcessState state;
    PellixServer server(state);
    ClientService& service = server.clientService();
    QTRY_VERIFY(!server.drainTimer().isActive());
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 1 + 3 * round; ++i)
            EXPECT_TRUE(service.intake().acceptText("10.0.0.9", R"({"command":"chat"})"));
        QTRY_COMPARE(service.state().recvQueue.size(), size_t(0));
        QTRY_VERIFY(!server.drainTimer().isActive());
    }
}

// A PC of the room asks over WebSocket and gets the account; once stopped,
// the server listens no more and no timer is left. The PC talks from
// 127.0.0.2: the server's own addresses are never answered.
TEST(PellixServer, ServesAWebSocketRequestAndStops)
{
    app();
    RoomFiles files;
    ProcessState state;
    PellixServer server(state);

    QTcpSocket pc;
    QByteArray received;
    QObject::connect(&pc, &QTcpSocket::readyRead, [&] { received += pc.readAll(); });
    ASSERT_TRUE(pc.bind(QHostAddress("127.0.0.2")));
    pc.connectToHost(QHostAddress::LocalHost, 1241);
    QTRY_COMPARE(pc.state(), QAbstractSocket::ConnectedState);
    pc.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:1241\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QTRY_VERIFY(received.contains("\r\n\r\n"));
    ASSERT_TRUE(received.startsWith("HTTP/1.1 101")) << received.constData();
    received.remove(0, received.indexOf("\r\n\r\n") + 4);

    // One masked text frame (a zero mask leaves the bytes as they are).
    const QByteArray query = R"({"command":"query_cdkey","ip":"127.0.0.2","path":"C:\\Steam\\steam.exe",)"
                             R"("game":"Steam","param":"from the test pc","process":"steam.exe"})";
    ASSERT_GT(query.size(), 125);
    QByteArray frame("\x81\xfe", 2);
    frame += char(query.size() >> 8);
    frame += char(query.size() & 0xff);
    frame += QByteArray(4, '\0');
    pc.write(frame + query);

    // The reply: the first binary frame (the server may ping before it).
    QByteArray payload;
    QTRY_VERIFY(!(payload = FirstBinaryFrame(received)).isNull());
    const QJsonObject reply = QJsonDocument::fromJson(payload).object();
    EXPECT_EQ(reply["command"].toString(), "ack_loginid");
    EXPECT_EQ(reply["id"].toString(), "pcbang_steam01");
    EXPECT_EQ(reply["pass"].toString(), "hunter2");
    EXPECT_EQ(reply["param"].toString(), "from the test pc");
    pc.abort();

    server.stop();
    for (const QTimer* t : {&server.drainTimer(), &server.updateTimer(), &server.timeOutTimer(), &server.aliveTimer()})
        EXPECT_FALSE(t->isActive());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, 1241);
    QTRY_VERIFY(late.state() == QAbstractSocket::UnconnectedState);
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);
}

// A stop answers what the server has taken in: requests queued and not yet
// served when SIGTERM (or the tray's Exit, or the installer) stops the
// server are served before the sockets close.
TEST(PellixServer, AStopAnswersTheRequestsAlreadyQueued)
{
    app();
    RoomFiles files;
    ProcessState state;
    PellixServer server(state);

    QTcpSocket pc;
    QByteArray received;
    QObject::connect(&pc, &QTcpSocket::readyRead, [&] { received += pc.readAll(); });
    ASSERT_TRUE(pc.bind(QHostAddress("127.0.0.2")));
    pc.connectToHost(QHostAddress::LocalHost, 1241);
    QTRY_COMPARE(pc.state(), QAbstractSocket::ConnectedState);
    pc.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:1241\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QTRY_VERIFY(received.contains("\r\n\r\n"));
    ASSERT_TRUE(received.startsWith("HTTP/1.1 101")) << received.constData();
    QTRY_COMPARE(server.clientService().webSocketClientCount(), 1);
    received.clear();

    // Three PCs' queries taken in; the stop comes before the drain's turn.
    ClientService& service = server.clientService();
    const QStringList pcs = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    for (const QString& ip : pcs)
        ASSERT_TRUE(service.intake().acceptText(
            ip, QStringLiteral(R"({"command":"query_cdkey","ip":"%1","path":"C:\\Steam\\steam.exe",)"
                               R"("game":"Steam","param":"queued for %1","process":"steam.exe"})").arg(ip)));
    ASSERT_EQ(service.state().recvQueue.size(), size_t(3));
    server.stop();
    EXPECT_EQ(service.state().recvQueue.size(), size_t(0));

    QStringList answered;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            answered.clear();
            QByteArray rest = received;
            for (QByteArray payload; !(payload = FirstBinaryFrame(rest)).isNull();) {
                const QJsonObject reply = QJsonDocument::fromJson(payload).object();
                answered << reply["param"].toString() + " " + reply["command"].toString();
                rest.remove(0, rest.indexOf(payload) + payload.size());
            }
            return answered.size() == pcs.size();
        }(),
        5000);
    // The one account goes to the first; the others hear "none_loginid".
    EXPECT_EQ(answered, (QStringList{"queued for 127.0.0.2 ack_loginid", "queued for 127.0.0.3 none_loginid",
                                     "queued for 127.0.0.4 none_loginid"}));
}

// A self-update's installer starts the new server with no arguments but
// this process's environment: a headless server must come back headless.
TEST(PellixServer, HeadlessIsAskedByTheSwitchOrInheritedFromAHeadlessServer)
{
    struct Case {
        const char* name;
        std::vector<const char*> arguments;
        const char* inherited;   // PELLIX_HEADLESS, null: unset
        bool headless;
    };
    const Case cases[] = {
        {"no switch", {"Pellix"}, nullptr, false},
        {"the switch", {"Pellix", "--headless"}, nullptr, true},
        {"the switch among others", {"Pellix", "-x", "--headless"}, nullptr, true},
        {"a longer word is no switch", {"Pellix", "--headless-ish"}, nullptr, false},
        {"inherited from a headless server", {"Pellix"}, "1", true},
        {"another value", {"Pellix"}, "0", false},
    };
    for (const Case& c : cases) {
        if (c.inherited)
            qputenv("PELLIX_HEADLESS", c.inherited);
        else
            qunsetenv("PELLIX_HEADLESS");
        std::vector<char*> argv;
        for (const char* a : c.arguments)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(HeadlessRequested(int(argv.size()), argv.data()), c.headless) << c.name;
    }
    qunsetenv("PELLIX_HEADLESS");
    KeepHeadlessForChildren();
    EXPECT_EQ(qgetenv("PELLIX_HEADLESS"), "1");
    qunsetenv("PELLIX_HEADLESS");
}
