// The web console's server on a loopback port, over plain HTTP and over
// TLS: the session cookie's flags, and the per-peer bounds of the
// connection guard, which must hold for TLS sockets as well.
#include "common/ScrambleCodec.h"
#include "pool/IniPoolStore.h"
#include "settings/SecuritySettings.h"
#include "settings/SetupFile.h"
#include "tests/support/TestSupport.h"
#include "web/ConnectionGuard.h"
#include "web/PasswordHash.h"
#include "web/WebConsole.h"
#include "web/WebSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The plain password the login test posts; SetUp stores only its hash in cdset.ini, so a login
// passes only if the console checks the form field against that hash.
const QByteArray Password = "loopback-pass";

// Each test runs once per parameter value, named Plain and Tls by the instantiation at the end.
// SetUp gives each run a fresh folder, store and console.
struct WebConsoleFixture : testing::TestWithParam<bool> {   // true: TLS
    int argc = 0;
    // A QCoreApplication must exist before sockets and the event loop that QTest::qWaitFor spins.
    // An argc of 0 with no argv is enough for that.
    QCoreApplication app{argc, nullptr};
    QTemporaryDir dir;
    FakeClock clock;
    // The console gets this through a lambda that returns the member by reference, so a test may
    // change it after listen, as the admin-hosts test does.
    SecuritySettings security;
    std::unique_ptr<IniPoolStore> store;
    // Declared after store, so it is destroyed first while the store it points into still exists;
    // the application object, declared first, outlives both.
    std::unique_ptr<WebConsole> console;
    quint16 port = 0;
    bool tls = false;

    QString file(const char* name) const { return dir.filePath(QLatin1String(name)); }

    void SetUp() override
    {
        tls = GetParam();
        QFile list(file("List.ini"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        // One entry in the account section: its id scrambled with a "_1" suffix and its password
        // scrambled, each line ended by CRLF.
        list.write("[Steam]\r\n" + ScrambleText(QStringLiteral("user"), CodecKey).toLatin1() + "_1=" +
                   ScrambleText(QStringLiteral("pw"), CodecKey).toLatin1() + "\r\n");
        list.close();
        SaveWebPasswordHash(file("cdset.ini"), webpassword::hashPassword(Password, "loopback-salt-01", 1024, 8, 1));
        // The store reads the List.ini just written and the cdset.ini that now holds the hash.
        store = std::make_unique<IniPoolStore>(file("List.ini"), SetupFile(file("cdset.ini")), clock);

        WebSettings settings;
        settings.address = QStringLiteral("127.0.0.1");
        // Port 0 lets the system pick a free port; listen returns the one it bound, and a 0 fails
        // SetUp.
        settings.port = 0;
        if (tls) {
            // Makes a self-signed EC certificate and an unencrypted key, valid for one day. The
            // TLS runs need the openssl tool on the path, and SetUp fails when it exits nonzero.
            const int made = QProcess::execute(QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                 QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-days"), QStringLiteral("1"),
                 QStringLiteral("-keyout"), file("key.pem"), QStringLiteral("-out"), file("cert.pem")});
            ASSERT_EQ(made, 0) << "openssl could not make a test certificate";
            settings.certificate = file("cert.pem");
            settings.key = file("key.pem");
        }
        WebConsole::Services services;
        services.store = store.get();
        services.cdsetPath = file("cdset.ini");
        services.clock = &clock;
        services.security = [this]() -> const SecuritySettings& { return security; };
        // The sources give fixed, empty figures, so the pages render without a running server
        // behind them.
        services.sources.accountPools = [] { return QStringList{QStringLiteral("Steam")}; };
        services.sources.refusalsToday = [] { return QMap<QString, int>{}; };
        services.sources.facts = [] { return StatusFacts{}; };
        services.sources.rooms = [] { return std::vector<ChainRoomFigure>{}; };
        services.sources.historyFolder = file("history");
        console = std::make_unique<WebConsole>(std::move(services));
        port = console->listen(settings);
        ASSERT_NE(port, 0);
    }

    // A connected client, encrypted when the console is.
    std::unique_ptr<QTcpSocket> connectClient()
    {
        if (!tls) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QStringLiteral("127.0.0.1"), port);
            // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in
            // functions returning void. A failed wait still returns the socket, and the caller's
            // checks then fail.
            EXPECT_TRUE(QTest::qWaitFor([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000));
            return socket;
        }
        auto socket = std::make_unique<QSslSocket>();
        // The certificate is self-signed, so the client would reject it if verification were on.
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        QSslSocket* ssl = socket.get();
        // Waits for the handshake to finish, not just the TCP connect, so the test's first write
        // goes over the encrypted channel.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ssl->isEncrypted(); }, 5000));
        return socket;
    }

    // The response's head, once it has come.
    static QByteArray responseHead(QTcpSocket& socket, const QByteArray& request)
    {
        socket.write(request);
        QByteArray received;
        // The wait's result is ignored. On a timeout, indexOf gives -1 and left(-1) returns
        // everything received, so the caller's checks on the head fail instead.
        QTest::qWaitFor([&] {
            received += socket.readAll();
            return received.contains("\r\n\r\n");
        }, 5000);
        return received.left(received.indexOf("\r\n\r\n"));
    }

    static bool closedSoon(QTcpSocket& socket)
    {
        // Three seconds for the server's close to reach the client.
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
    }
};

TEST_P(WebConsoleFixture, LoginSetsTheSessionCookieWithItsFlags)
{
    auto client = connectClient();
    const QByteArray body = "password=" + Password;
    // Content-Length is the body's size, so the whole form arrives as one request.
    const QByteArray head = responseHead(*client, "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(head.startsWith("HTTP/1.1 303")) << head.toStdString();
    QByteArray cookie;
    // The head is split on LF and each line trimmed, which drops the CR; if several Set-Cookie
    // lines came, the last one is the one checked.
    for (const QByteArray& line : head.split('\n'))
        if (line.toLower().startsWith("set-cookie:"))
            cookie = line.trimmed();
    EXPECT_TRUE(cookie.contains("pellix_session=")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.toStdString();
    EXPECT_TRUE(cookie.contains("; SameSite=Strict")) << cookie.toStdString();
    // Comparing with tls checks both ways: Secure must be present over TLS and absent over plain
    // HTTP.
    EXPECT_EQ(cookie.contains("; Secure"), tls) << cookie.toStdString();
    EXPECT_TRUE(head.contains("Cache-Control: no-store"));
}

TEST_P(WebConsoleFixture, ConnectionsPerAddressAreBounded)
{
    std::vector<std::unique_ptr<QTcpSocket>> open;
    // Fills the per-address bound with clients that are fully connected, and handshaken in TLS
    // runs.
    for (int i = 0; i < ConnectionGuard::MaxPerAddress; ++i)
        open.push_back(connectClient());
    auto extra = std::make_unique<QTcpSocket>();   // closed at accept, before any TLS handshake
    extra->connectToHost(QStringLiteral("127.0.0.1"), port);
    // The extra socket is plain even in TLS runs, since the guard is expected to close it before
    // any handshake.
    EXPECT_TRUE(closedSoon(*extra)) << "a connection past the bound stayed open";
    for (const auto& socket : open)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

    // Destroying the last socket closes it. The 100 ms wait lets the server see the close and free
    // that slot before the next client comes.
    open.pop_back();   // one goes: another may come
    QTest::qWait(100);
    auto next = connectClient();
    // This wait gives a late close by the guard time to show before the state is checked.
    QTest::qWait(200);
    EXPECT_EQ(next->state(), QAbstractSocket::ConnectedState);
}

TEST_P(WebConsoleFixture, AConnectionThatSendsTooMuchIsClosed)
{
    auto client = connectClient();
    const QByteArray chunk(64 * 1024, 'a');
    // The declared length is twice the byte bound, so the server keeps waiting for body while the
    // bytes pile up.
    const QByteArray head = "POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            QByteArray::number(ConnectionGuard::MaxBytes * 2) + "\r\n\r\n";
    client->write(head);
    // Sends 64 KiB chunks until twice the bound has gone or the socket drops. The 5 ms wait spins
    // the event loop, so the bytes get flushed and the server can react.
    for (qint64 sent = 0; sent < ConnectionGuard::MaxBytes * 2 && client->state() == QAbstractSocket::ConnectedState;
         sent += chunk.size()) {
        client->write(chunk);
        QTest::qWait(5);
    }
    EXPECT_TRUE(closedSoon(*client)) << "the byte bound did not close the connection";
}

TEST_P(WebConsoleFixture, AnAddressOutsideAdminHostsIsClosedAtAccept)
{
    security.adminHostsText = QStringLiteral("10.0.0.5");
    security.adminHosts = ParseIpv4RangeList(security.adminHostsText);
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(closedSoon(*client));
}

// The name generator turns the bool parameter into the suffixes Plain and Tls.
INSTANTIATE_TEST_SUITE_P(Transport, WebConsoleFixture, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

} // namespace
