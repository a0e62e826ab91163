// Runs inside the server namespace of a private LAN (test_button_lan.sh):
// the technician presses "Test" in the real window.
#include "app/MainWindow.h"
#include "app/PellixServer.h"
#include "common/ProcessState.h"
#include "tests/console/ConsoleHarness.h"
#include "tests/support/DebugTexts.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(TestButton, SendsThroughTheFanOutAndOnceMoreAsBroadcast)
{
    if (qEnvironmentVariableIsEmpty("VLAN_SERVER_NS"))
        GTEST_SKIP() << "runs only inside the private LAN of test_button_lan.sh";
    TestApp();
    ProcessState state;
    state.siteCode = "test";
    PellixServer server(state);
    MainWindow window(server);
    window.show();
    ASSERT_TRUE(window.ui.testButton->isVisible());
    DebugCapture debug;
    QTest::mouseClick(window.ui.testButton, Qt::LeftButton);
    // Let the own broadcasts come back to the server's listener.
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString message = QStringLiteral(R"({"command":"test","game":"테스트","ip":"10.231.0.1"})");
    EXPECT_TRUE(debug.contains(DebugText::Prefix + DebugText::Reply + message));
    // The server's own listener drops both as its own messages.
    int ownDrops = 0;
    for (const QString& line : debug.lines())
        ownDrops += line.startsWith(DebugText::Prefix + DebugText::OwnBroadcastHeard + "10.231.0.1, ");
    EXPECT_EQ(ownDrops, 2);
    window.quit();
}
