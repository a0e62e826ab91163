#include "common/DebugLog.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(DebugLog, OneLineWithThePrefixWhateverTheLevel)
{
    DebugCapture log;
    DebugLog(0, "");
    DebugLog(0, DebugText::GameSelected + "Diablo2");
    DebugLog(1, DebugText::GameSelected + "Diablo2");
    DebugLogRaw(DebugText::DriveListingFailed + "x");
    EXPECT_EQ(log.lines(), (QStringList{DebugText::Prefix, DebugText::Prefix + DebugText::GameSelected + "Diablo2",
                                        DebugText::Prefix + DebugText::GameSelected + "Diablo2", DebugText::DriveListingFailed + "x"}));
}

TEST(DebugLog, LinesOfManyThreadsStayWhole)
{
    DebugCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                DebugLog(0, QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto& th : threads)
        th.join();
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2000);
    for (const QString& l : lines)
        ASSERT_TRUE(l.startsWith(DebugText::Prefix + "thread ")) << l.toStdString();
}
