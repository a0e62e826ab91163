// The owner's alerts: what is worth one (once an hour per pool, the store
// away for a while and back, the standby), how many go out, the back-off of
// a failed POST and the bound of what waits, which answers of the hook are
// tried again (against a loopback server), and that a log line names the
// hook by scheme and host only.
#include "alerts/AlertCenter.h"
#include "alerts/AlertOutbox.h"
#include "alerts/AlertRules.h"
#include "alerts/WebhookSender.h"
#include "settings/AlertSettings.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <tuple>

namespace {
const QDateTime kStart(QDate(2026, 12, 12), QTime(12, 0, 0));
}

TEST(AlertRules, APoolIsToldOnceAnHour)
{
    struct Step {
        qint64 secs;   // wall clock, from kStart
        const char* pool;
        bool told;
    };
    const Step steps[] = {
        {0, "Diablo2", true},
        {1, "Diablo2", false},
        {2, "Steam", true},           // another pool has its own hour
        {3599, "Diablo2", false},
        {3600, "Diablo2", true},      // an hour after it was told
        {3601, "Steam", false},
        {3602, "Steam", true},
        {3000, "Diablo2", true},      // the clock set back: that hour counts as gone
        {3001, "Diablo2", false},
    };
    FakeClock clock;
    AlertRules rules(clock);
    for (const Step& s : steps) {
        clock.now = kStart.addSecs(s.secs);
        EXPECT_EQ(rules.poolRefusing(s.pool), s.told) << s.pool << " at +" << s.secs << " s";
    }
}

TEST(AlertRules, MadeUpPoolNamesRememberNoMoreThanTheBound)
{
    FakeClock clock;
    clock.now = kStart;
    AlertRules rules(clock);
    for (int i = 0; i < AlertRules::MaxPoolsRemembered; ++i)
        ASSERT_TRUE(rules.poolRefusing(QStringLiteral("pool%1").arg(i)));
    EXPECT_FALSE(rules.poolRefusing("one more"));
    clock.now = kStart.addSecs(AlertRules::PoolSpacingSecs);
    EXPECT_TRUE(rules.poolRefusing("one more")) << "the old names are forgotten after their hour";
}

TEST(AlertRules, TheStoreIsToldAwayAfterItsHoldAndBackOnlyAfterThat)
{
    enum class Call { Unavailable, Available, Held };
    struct Step {
        uint32_t tick;
        Call call;
        AlertRules::News news;
    };
    using N = AlertRules::News;
    const uint32_t hold = AlertRules::StoreHoldMs;
    // Starts just before the counter wraps: the hold is measured across it.
    const uint32_t t0 = 0xFFFFF000u;
    const Step steps[] = {
        {t0, Call::Unavailable, N::None},        // e.g. connecting at start
        {t0 + 5000, Call::Available, N::None},   // connected: nothing was told, nothing to take back
        {t0 + 6000, Call::Held, N::None},
        {t0 + 10000, Call::Unavailable, N::None},
        {t0 + 20000, Call::Unavailable, N::None},   // still away: the hold runs from the first
        {t0 + 10000 + hold - 1, Call::Held, N::None},
        {t0 + 10000 + hold, Call::Held, N::Away},
        {t0 + 10000 + hold + 1, Call::Held, N::None},   // told once
        {t0 + 90000, Call::Available, N::Back},
        {t0 + 91000, Call::Available, N::None},
    };
    FakeClock clock;
    AlertRules rules(clock);
    int i = 0;
    for (const Step& s : steps) {
        clock.tick = s.tick;
        const N news = s.call == Call::Held ? rules.storeHeld() : rules.storeAvailability(s.call == Call::Available);
        EXPECT_EQ(news, s.news) << "step " << i;
        ++i;
    }
}

TEST(AlertRules, TheStandbyRiskIsToldWhenItAppearsAndWhenItIsGone)
{
    using N = AlertRules::News;
    const std::pair<const char*, N> steps[] = {
        {"", N::None},
        {"no synchronous standby is attached to the primary", N::Away},
        {"synchronous_commit is local for this room's session", N::None},   // another risk, still told
        {"", N::Back},
        {"", N::None},
        {"no synchronous standby is attached to the primary", N::Away},
    };
    FakeClock clock;
    AlertRules rules(clock);
    for (const auto& [risk, news] : steps)
        EXPECT_EQ(rules.replicationRisk(risk), news) << '"' << risk << '"';
}

TEST(AlertRules, AtMostMaxPerHourGoOut)
{
    FakeClock clock;
    clock.now = kStart;
    AlertRules rules(clock);
    for (int i = 0; i < AlertRules::MaxPerHour; ++i) {
        clock.now = kStart.addSecs(i);
        ASSERT_TRUE(rules.admit()) << i;
    }
    EXPECT_FALSE(rules.admit());
    clock.now = kStart.addSecs(AlertRules::PoolSpacingSecs);   // the first has left the hour
    EXPECT_TRUE(rules.admit());
    EXPECT_FALSE(rules.admit());
}

TEST(AlertOutbox, BackOffSchedule)
{
    const std::pair<int, int> schedule[] = {{1, 2000}, {2, 10000}, {3, 60000}, {4, 300000}, {5, 300000}, {9, 300000}};
    for (const auto& [failed, delay] : schedule)
        EXPECT_EQ(AlertOutbox::retryDelayMs(failed), delay) << failed << " failed attempt(s)";
}

TEST(AlertOutbox, AFailedAlertWaitsItsBackOffAndIsGivenUpAfterTheLastAttempt)
{
    FakeClock clock;
    clock.tick = 0xFFFFFFFFu - 3000;   // the back-offs run across the counter's wrap
    AlertOutbox outbox(clock);
    ASSERT_TRUE(outbox.push({"pool_refusing", "Diablo2", "a"}));
    ASSERT_TRUE(outbox.push({"store_back", "", "b"}));

    for (int attempt = 1; attempt <= AlertOutbox::MaxAttempts; ++attempt) {
        const auto alert = outbox.takeDue();
        ASSERT_TRUE(alert) << "attempt " << attempt;
        EXPECT_EQ(alert->text, "a");
        EXPECT_FALSE(outbox.takeDue()) << "one on its way at a time";
        const AlertOutbox::Retry retry = outbox.failed(true);
        EXPECT_EQ(retry.attempt, attempt);
        if (attempt == AlertOutbox::MaxAttempts) {
            EXPECT_FALSE(retry.again);
            break;
        }
        ASSERT_TRUE(retry.again);
        EXPECT_EQ(retry.delayMs, AlertOutbox::retryDelayMs(attempt));
        clock.tick += uint32_t(retry.delayMs) - 1;
        EXPECT_EQ(outbox.msUntilDue().value_or(-1), 1);
        EXPECT_FALSE(outbox.takeDue());
        clock.tick += 1;
    }
    const auto next = outbox.takeDue();
    ASSERT_TRUE(next) << "the next alert goes at once, without the given-up one's back-off";
    EXPECT_EQ(next->text, "b");
    outbox.delivered();
    EXPECT_EQ(outbox.pending(), 0);
    EXPECT_FALSE(outbox.msUntilDue());
}

TEST(AlertOutbox, AnAnswerThatCannotChangeIsGivenUpAtOnce)
{
    FakeClock clock;
    AlertOutbox outbox(clock);
    outbox.push({"update_refused", "", "a"});
    ASSERT_TRUE(outbox.takeDue());
    const AlertOutbox::Retry retry = outbox.failed(false);   // e.g. HTTP 404: the hook is gone
    EXPECT_FALSE(retry.again);
    EXPECT_EQ(retry.attempt, 1);
    EXPECT_EQ(outbox.pending(), 0);
}

TEST(AlertOutbox, AtMostMaxPendingWait)
{
    FakeClock clock;
    AlertOutbox outbox(clock);
    for (int i = 0; i < AlertOutbox::MaxPending; ++i)
        ASSERT_TRUE(outbox.push({"pool_refusing", QString::number(i), {}}));
    EXPECT_FALSE(outbox.push({"store_back", {}, {}})) << "the hook is away: later alerts are dropped";
    ASSERT_TRUE(outbox.takeDue());
    outbox.delivered();
    EXPECT_TRUE(outbox.push({"store_back", {}, {}}));
}

// Webhook URLs carry the hook's token in the path, the query or the user
// part: a log line names scheme and host (and port) only.
TEST(WebhookSender, UrlsAreCheckedAndLoggedWithoutTheirSecret)
{
    struct Case {
        const char* url;
        const char* problem;   // empty: usable
        const char* where;
    };
    const Case cases[] = {
        {"https://chat.example.com/hooks/T0KEN/SECRET", "", "https://chat.example.com"},
        {"http://user:SECRET@10.231.0.2:8080/hook?token=SECRET", "", "http://10.231.0.2:8080"},
        {"HTTPS://Chat.Example.com/x#SECRET", "", "https://chat.example.com"},
        {"ftp://files.example.com/hook", "is not an http or https URL", nullptr},
        {"chat.example.com/hooks/SECRET", "is not an http or https URL", nullptr},
        {"https:///hooks/SECRET", "names no host", nullptr},
    };
    for (const Case& c : cases) {
        const QUrl url(QString::fromLatin1(c.url), QUrl::StrictMode);
        EXPECT_EQ(WebhookSender::urlProblem(url), QString::fromLatin1(c.problem)) << c.url;
        if (c.where) {
            EXPECT_EQ(WebhookSender::whereOf(url), QString::fromLatin1(c.where)) << c.url;
            EXPECT_FALSE(WebhookSender::whereOf(url).contains("SECRET"));
        }
    }
}

TEST(AlertSettings, TheRoomIsItsOwnEntryOrTheChainsRoom)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"[alerts]\nwebhook_url= https://h.example/x \nroom=Gangnam 2\n[pool]\nroom=gangnam\n", "https://h.example/x",
         "Gangnam 2"},
        {"[alerts]\nwebhook_url=https://h.example/x\n[pool]\nroom=gangnam\n", "https://h.example/x", "gangnam"},
        {"[setup]\nrandom_key=1\n", "", ""},
    };
    TempFolder dir;
    for (const auto& [text, url, room] : cases) {
        dir.write("cdset.ini", text);
        const AlertSettings settings = ReadAlertSettings(dir.file("cdset.ini"));
        EXPECT_EQ(settings.webhookUrl, QString::fromLatin1(url)) << text;
        EXPECT_EQ(settings.room, QString::fromLatin1(room)) << text;
    }
}

namespace {

void EnsureApp()
{
    static int argc = 1;
    static char name[] = "test_alerts";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// A loopback HTTP server that answers every request with one status line
// (and a Location header, for the redirects), once the whole body is in.
class OneAnswerServer : public QTcpServer {
public:
    explicit OneAnswerServer(int status) : status_(status)
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    buffer_ += socket->readAll();
                    const qsizetype end = buffer_.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray head = buffer_.left(end).toLower();
                    const qsizetype at = head.indexOf("content-length:");
                    const int length = at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                    if (buffer_.size() < end + 4 + length)
                        return;
                    body_ = buffer_.mid(end + 4, length);
                    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(status_)
                                  + " X\r\nContent-Length: 0\r\nLocation: http://127.0.0.1:9/elsewhere\r\n"
                                    "Connection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    const QByteArray& body() const { return body_; }

private:
    int status_;
    QByteArray buffer_;
    QByteArray body_;
};

WebhookSender::Outcome PostAndWait(const QString& url)
{
    WebhookSender sender{QUrl(url)};
    std::optional<WebhookSender::Outcome> outcome;
    sender.post(R"({"text":"t"})", [&](const WebhookSender::Outcome& o) { outcome = o; });
    QElapsedTimer waited;
    waited.start();
    while (!outcome && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return outcome.value_or(WebhookSender::Outcome{false, false, "no outcome in 5 s"});
}

} // namespace

// What the hook answers decides whether the alert is tried again: only
// what may change by itself is; a redirect is never followed.
TEST(WebhookSender, TheAnswerDecidesDeliveredRetriedOrGivenUp)
{
    EnsureApp();
    struct Case {
        int status;   // 0: nothing listens
        bool delivered;
        bool retryable;
        const char* what;
    };
    const Case cases[] = {
        {200, true, false, "HTTP 200"},
        {204, true, false, "HTTP 204"},
        {503, false, true, "HTTP 503"},
        {429, false, true, "HTTP 429"},
        {408, false, true, "HTTP 408"},
        {404, false, false, "HTTP 404"},
        {400, false, false, "HTTP 400"},
        {301, false, false, "HTTP 301"},
        {0, false, true, "ConnectionRefusedError"},
    };
    for (const Case& c : cases) {
        QString url;
        std::unique_ptr<OneAnswerServer> server;
        if (c.status) {
            server = std::make_unique<OneAnswerServer>(c.status);
            url = QStringLiteral("http://127.0.0.1:%1/hooks/T0KEN").arg(server->serverPort());
        } else {
            QTcpServer probe;   // a port nothing listens on once it is closed
            probe.listen(QHostAddress::LocalHost, 0);
            url = QStringLiteral("http://127.0.0.1:%1/hooks/T0KEN").arg(probe.serverPort());
        }
        const WebhookSender::Outcome outcome = PostAndWait(url);
        EXPECT_EQ(outcome.delivered, c.delivered) << c.status;
        EXPECT_EQ(outcome.retryable, c.retryable) << c.status;
        EXPECT_EQ(outcome.what, QString::fromLatin1(c.what)) << c.status;
        if (server)
            EXPECT_EQ(server->body(), R"({"text":"t"})") << c.status;
    }
}

// The start line names the hook by scheme and host; a URL that cannot take
// alerts is one line, without the URL, and no alerts.
TEST(AlertCenter, TheStartLineNeverShowsTheHooksSecret)
{
    EnsureApp();
    struct Case {
        const char* url;
        bool made;
        const char* line;   // null: no line
    };
    const Case cases[] = {
        {"https://chat.example.com/hooks/T0KEN?key=T0KEN", true, "alerts : to https://chat.example.com for room Gangnam"},
        {"ftp://chat.example.com/T0KEN", false,
         "alerts : webhook_url in cdset.ini is not an http or https URL; no alerts are sent"},
        {"", false, nullptr},
    };
    FakeClock clock;
    for (const Case& c : cases) {
        DebugCapture capture;
        QObject parent;
        AlertCenter* center = AlertCenter::fromSettings({c.url, "Gangnam"}, clock, &parent);
        EXPECT_EQ(center != nullptr, c.made) << c.url;
        const QStringList lines = capture.lines();
        if (c.line) {
            ASSERT_EQ(lines.size(), 1) << c.url;
            EXPECT_TRUE(lines[0].endsWith(QString::fromLatin1(c.line))) << lines[0].toStdString();
        } else {
            EXPECT_TRUE(lines.isEmpty()) << c.url;
        }
        EXPECT_FALSE(lines.join(' ').contains("T0KEN")) << c.url;
    }
}
