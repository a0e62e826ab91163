#include "app/MainWindow.h"
#include "app/PellixServer.h"
#include "app/RefusalNotices.h"
#include "common/ProcessState.h"
#include "common/ScrambleCodec.h"
#include "console/HistoryWindow.h"
#include "history/HistoryFiles.h"
#include "history/HistoryWriter.h"
#include "pool/PoolStore.h"
#include "service/ClientService.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTreeWidget>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {
QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroyed after main(), it would end
    // after Qt's per-thread font cache storage, and the cache could not be
    // freed (a leak in a sanitizer build).
    static QApplication* instance = new QApplication(argc, argv);
    instance->setQuitOnLastWindowClosed(false);
    return *instance;
}

// A List.ini beside the test executable, where the server reads its pool,
// and the history folder the server writes there; both removed at the end.
struct PoolBesideExecutable {
    const QString folder = QCoreApplication::applicationDirPath() + "/";
    bool written = false;

    explicit PoolBesideExecutable(const QByteArray& listIni)
    {
        QFile list(folder + "List.ini");
        written = list.open(QIODevice::WriteOnly) && list.write(listIni) == listIni.size();
    }
    ~PoolBesideExecutable()
    {
        QFile::remove(folder + "List.ini");
        QDir(historyFolder()).removeRecursively();
    }
    QString historyFolder() const { return folder + "history"; }
};
}

TEST(MainWindow, CreationSetsCaptionAndTabPage)
{
    app();
    ProcessState state;
    state.siteCode = "kupa";
    PellixServer server(state);
    MainWindow window(server);
    EXPECT_EQ(window.windowTitle(), "Pellix Server [18.5.14.1]");
    EXPECT_EQ(window.ui.gameTabs->currentIndex(), 0);
    EXPECT_EQ(window.ui.currentPageName(), "Cdkey");
    EXPECT_EQ(window.ui.gameTitle->text(), "디아블로 2(오리지널)");
    EXPECT_FALSE(window.ui.testButton->isVisibleTo(&window));
    EXPECT_FALSE(state.windowShown);
}

// The window is a view: a catalogue the server reads after the window was
// attached reaches the console's game lists.
TEST(MainWindow, GameListsFollowTheServer)
{
    app();
    const QString json = QCoreApplication::applicationDirPath() + "/game.json";
    struct Cleanup {
        QString path;
        ~Cleanup() { QFile::remove(path); }
    } cleanup{json};
    ProcessState state;
    state.siteCode = "kupa";
    PellixServer server(state);
    MainWindow window(server);
    EXPECT_EQ(window.ui.accountGameList->count(), 0);
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"list":[{"name":"Steam","exe":"steam.exe","cdkey":"true"}]})");
    file.close();
    server.updateCycle().hooks().loadGameCatalogue();
    ASSERT_EQ(window.ui.accountGameList->count(), 1);
    EXPECT_EQ(window.ui.accountGameList->item(0)->text(), "Steam");
}

TEST(MainWindow, TestButtonOnlyForSiteCodeTest)
{
    app();
    for (const char* code : {"test", "Test", "kupa"}) {
        ProcessState state;
        state.siteCode = code;
        PellixServer server(state);
        MainWindow window(server);
        EXPECT_EQ(window.ui.testButton->isVisibleTo(&window), QString(code) == "test") << code;
    }
}

TEST(MainWindow, CloseHidesAndOnlyExitEnds)
{
    app();
    ProcessState state;
    PellixServer server(state);
    MainWindow window(server);
    window.show();
    EXPECT_TRUE(state.windowShown);
    QSignalSpy quitSpy(&app(), &QCoreApplication::aboutToQuit);
    window.close();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        EXPECT_FALSE(window.isVisible());
    else
        EXPECT_TRUE(window.isMinimized());   // no tray: the window must stay reachable
    EXPECT_FALSE(window.closesForGood());

    window.showWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    window.quit();
    EXPECT_TRUE(window.closesForGood());
    EXPECT_FALSE(window.isVisible());
    // Exit ends the server's work too: no timer left, nothing listening.
    for (const QTimer* t : {&server.drainTimer(), &server.updateTimer(), &server.timeOutTimer(), &server.aliveTimer()})
        EXPECT_FALSE(t->isActive());
}

TEST(MainWindow, LeasesGoToTheHistoryAndTheHistoryButtonShowsThem)
{
    app();
    const PoolBesideExecutable pool(
        ("[Steam]\r\n" + ScrambleText("pcbang_steam01", CodecKey) + "_7=" + ScrambleText("hunter2", CodecKey) + "\r\n").toLatin1());
    ASSERT_TRUE(pool.written);
    const QString folder = pool.folder;

    ProcessState state;
    PellixServer server(state);
    MainWindow window(server);
    ASSERT_TRUE(server.poolStore().leaseAccount("192.168.0.21", "Steam"));
    server.poolStore().releaseClient("192.168.0.21", LeaseReason::ClientRelease);
    server.history().flush();

    const QList<QDate> days = HistoryDays(folder + "history");
    ASSERT_EQ(days.size(), 1);
    QFile file(folder + "history/" + HistoryFileName(days[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray lines = file.readAll();
    EXPECT_FALSE(lines.contains("pcbang_steam01"));
    EXPECT_FALSE(lines.contains("hunter2"));
    const HistoryDay day = ReadHistoryDay(folder + "history", days[0]);
    ASSERT_EQ(day.records.size(), 2u);
    EXPECT_EQ(day.records[0].action, "lease");
    EXPECT_EQ(day.records[1].reason, "client_release");
    EXPECT_EQ(day.records[1].item, "pc**********01 #7833");

    window.ui.historyButton->click();   // no simulated mouse: this app object is torn down at exit
    ASSERT_TRUE(window.historyWindow());
    EXPECT_TRUE(window.historyWindow()->isVisible());
    EXPECT_EQ(window.historyWindow()->historyList->topLevelItemCount(), 2);
}

// The window wires the dispatcher's refusals to the history file and the
// status line; a repeat inside the duplicate window leaves no second line.
TEST(MainWindow, RefusedQueriesGoToTheHistoryAndTheStatusLine)
{
    app();
    const PoolBesideExecutable pool("[Steam]\r\n");
    ASSERT_TRUE(pool.written);
    const QString folder = pool.folder;

    ProcessState state;
    PellixServer server(state);
    MainWindow window(server);
    const QString query = R"({"command":"query_loginid","ip":"192.168.0.21","path":"steam.exe","game":"Steam"})";
    for (int i = 0; i < 2; ++i) {
        try {
            server.clientService().dispatcher().routeRequest(ClientRequest::parse(std::nullopt, query, "192.168.0.21"));
        } catch (const std::exception&) {
            // The private network has no route for the reply; the refusal stands.
        }
    }
    server.history().flush();

    const QList<QDate> days = HistoryDays(folder + "history");
    ASSERT_EQ(days.size(), 1);
    const HistoryDay day = ReadHistoryDay(folder + "history", days[0]);
    ASSERT_EQ(day.records.size(), 1u);
    EXPECT_EQ(day.records[0].action, "refused");
    EXPECT_EQ(day.records[0].reason, "no_free_entry");
    EXPECT_EQ(day.records[0].ip, "192.168.0.21");
    EXPECT_EQ(day.records[0].pool, "Steam");
    EXPECT_TRUE(window.ui.statusLabel->text().contains(QStringLiteral("오늘 거절: Steam 1"))) << window.ui.statusLabel->text().toStdString();
}

// Made-up game names are one "unknown game" on the status line, and a PC
// past its rate leaves a count line instead of a line per query.
TEST(MainWindow, MadeUpGamesAreOneUnknownGameAndAFloodIsCounted)
{
    app();
    const PoolBesideExecutable pool("[Steam]\r\n");
    ASSERT_TRUE(pool.written);
    const QString folder = pool.folder;

    ProcessState state;
    PellixServer server(state);
    MainWindow window(server);
    const int queries = 2 * RefusalWatch::PcLinesPerMinute + 8;
    for (int i = 0; i < queries; ++i) {
        const QString pc = i % 2 ? QStringLiteral("192.168.0.21") : QStringLiteral("192.168.0.22");
        const QString query =
            QStringLiteral(R"({"command":"query_loginid","ip":"%1","path":"x.exe","game":"made-up-%2"})").arg(pc).arg(i);
        try {
            server.clientService().dispatcher().routeRequest(ClientRequest::parse(std::nullopt, query, pc));
        } catch (const std::exception&) {
            // The private network has no route for the reply; the refusal stands.
        }
    }
    EXPECT_TRUE(window.ui.statusLabel->text().contains(QStringLiteral("알 수 없는 게임")))
        << window.ui.statusLabel->text().toStdString();
    EXPECT_EQ(server.refusals().watch().countsToday(), (QMap<QString, int>{{"?", queries}}));
    server.refusals().flushCountLines();
    server.history().flush();
    const HistoryDay day = ReadHistoryDay(folder + "history", HistoryDays(folder + "history").value(0));
    EXPECT_EQ(int(day.records.size()), 2 * RefusalWatch::PcLinesPerMinute) << "the count lines wait for their minute";
    EXPECT_EQ(day.records[0].pool, "made-up-0");
}
