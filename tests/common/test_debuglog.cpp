#include "common/DebugLog.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <QLoggingCategory>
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

TEST(DebugLog, ClientTextIsCutWithTheCutMarked)
{
    const QString pair = QString(QChar(0xD83D)) + QChar(0xDE00);   // one character, two UTF-16 units
    const struct {
        QString text;
        QString logged;
    } cases[] = {
        {"short", "short"},
        {QString(8, 'a'), QString(8, 'a')},
        {QString(9, 'a'), QString(8, 'a') + " ...(1 more characters)"},
        {QString(8000, ','), QString(8, ',') + " ...(7992 more characters)"},
        // A pair across the limit goes whole to the cut part.
        {QString(7, 'a') + pair + "b", QString(7, 'a') + " ...(3 more characters)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CutClientText(c.text, 8), c.logged) << c.text.left(20).toStdString();
}

Q_LOGGING_CATEGORY(testCategory, "pellix.test")

// Qt's own messages used to reach stderr raw: a peer's text could start a
// line of its own, and a URL kept its password.
TEST(DebugLog, QtMessagesAreMaskedAndEscapedLikeOurLines)
{
    DebugCapture log;
    const QtMessageHandler previous = InstallQtMessageHandler();
    qWarning("%s", "QSslSocket: {\"pass\":\"hunter2\"}\nforged line");
    qCWarning(testCategory, "%s", "ftp://qoplan:brimok5172@ftp.example/a.zip");
    qInfo("%s", "\x1b[2J");
    qInstallMessageHandler(previous);
    EXPECT_EQ(log.lines(), (QStringList{"Qt warning: QSslSocket: {\"pass\":\"***\"}\\nforged line",
                                        "Qt warning (pellix.test): ftp://qoplan:***@ftp.example/a.zip",
                                        "Qt info: \\x1b[2J"}));
}

TEST(DebugLog, AQtWarningFromInsideTheSinkDoesNotDeadlock)
{
    const QtMessageHandler previous = InstallQtMessageHandler();
    int written = 0;
    const DebugSink before = SetDebugSink([&](const QString&) {
        ++written;
        if (written == 1)
            qWarning("%s", "raised while writing");   // to stderr, not back into the sink
    });
    DebugLog(0, "first");
    DebugLog(0, "second");
    SetDebugSink(before);
    qInstallMessageHandler(previous);
    EXPECT_EQ(written, 2);
}
