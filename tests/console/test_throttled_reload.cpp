// Reloads after pool changes: the first at once, a burst's at most once per
// spacing, nothing lost at its end.
#include "console/ThrottledReload.h"
#include "tests/console/ConsoleHarness.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

TEST(ThrottledReload, FirstChangeAtOnceBurstSharesOneLaterReload)
{
    TestApp();
    int reloads = 0;
    ThrottledReload reload([&] { ++reloads; }, std::chrono::milliseconds(300));

    reload.request();
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads, 1) << "an idle view reloads on the next turn";

    // Changes right after it wait for the spacing, and share one reload.
    QElapsedTimer since;
    since.start();
    for (int i = 0; i < 20; ++i) {
        reload.request();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(reload.pending());
    while (reload.pending() && since.elapsed() < 5000)
        QTest::qWait(5);
    EXPECT_EQ(reloads, 2) << "the burst's last change is shown";
    EXPECT_GE(since.elapsed(), 250);
    EXPECT_FALSE(reload.pending());
}

TEST(ThrottledReload, AFailingReloadDoesNotStopTheNextOne)
{
    TestApp();
    int reloads = 0;
    ThrottledReload reload([&] {
        ++reloads;
        throw std::runtime_error("view gone");
    }, std::chrono::milliseconds(0));
    reload.request();
    QTest::qWait(10);
    reload.request();
    QTest::qWait(10);
    EXPECT_EQ(reloads, 2);
}
