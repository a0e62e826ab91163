#include "common/DebugLog.h"
#include "common/LogFile.h"
#include "common/PeerLogBudget.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

QStringList linesOf(const TempFolder& dir, const QString& name)
{
    const QByteArray bytes = dir.read(name);
    QStringList lines = QString::fromUtf8(bytes).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Lines of pellix.log and its rotated files, oldest first.
QStringList allLines(const TempFolder& dir, int keep)
{
    QStringList lines;
    for (int n = keep; n >= 1; --n)
        lines += linesOf(dir, QStringLiteral("pellix.log.%1").arg(n));
    return lines + linesOf(dir, "pellix.log");
}

QString numbered(int i)
{
    return QStringLiteral("line %1 ").arg(i, 4, 10, QLatin1Char('0')) + QString(20, QLatin1Char('x'));
}

} // namespace

TEST(LogFile, RotatesAtTheCapKeepingTheNewestFiles)
{
    TempFolder dir;
    {
        LogFile log(dir.file("pellix.log"), 100, 2);   // lines of 30 bytes: three per file
        for (int i = 0; i < 20; ++i)
            log.writeLine(numbered(i).toUtf8());
    }
    EXPECT_TRUE(QFile::exists(dir.file("pellix.log.1")));
    EXPECT_TRUE(QFile::exists(dir.file("pellix.log.2")));
    EXPECT_FALSE(QFile::exists(dir.file("pellix.log.3")));
    for (const char* name : {"pellix.log", "pellix.log.1", "pellix.log.2"})
        EXPECT_LE(QFileInfo(dir.file(name)).size(), 100) << name;
    // The newest lines, in order, nothing torn: 20 lines in files of three
    // leave the last 8 (3 + 3 + 2).
    QStringList expected;
    for (int i = 12; i < 20; ++i)
        expected << numbered(i);
    EXPECT_EQ(allLines(dir, 2), expected);
}

TEST(LogFile, IsOwnerOnlyAndAppendsToAnEarlierRunsFile)
{
    TempFolder dir;
    dir.write("pellix.log", "earlier run\n");
    ::chmod(dir.file("pellix.log").toLocal8Bit().constData(), 0600);
    LogFile(dir.file("pellix.log")).writeLine("this run");
    EXPECT_EQ(linesOf(dir, "pellix.log"), (QStringList{"earlier run", "this run"}));

    LogFile(dir.file("new.log")).writeLine("x");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("new.log").toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, TwoWritersOnOneFileLoseNoLineAcrossRotations)
{
    // The server and its update installer append to the same file.
    TempFolder dir;
    {
        LogFile server(dir.file("pellix.log"), 200, 20);
        LogFile installer(dir.file("pellix.log"), 200, 20);
        for (int i = 0; i < 40; ++i)
            (i % 2 ? installer : server).writeLine(numbered(i).toUtf8());
    }
    QStringList lines = allLines(dir, 20);
    lines.sort();
    QStringList expected;
    for (int i = 0; i < 40; ++i)
        expected << numbered(i);
    EXPECT_EQ(lines, expected);
}

TEST(DebugLogFile, GetsEachLineTimeStampedWithTheSecretsMasked)
{
    TempFolder dir;
    DebugCapture capture(DebugCapture::Secrets::Shown);   // stderr under --debug-secrets
    auto file = std::make_shared<LogFile>(dir.file("pellix.log"));
    SetDebugLogFile(file);
    DebugLog(0, DebugText::GameSelected + "Diablo2");
    DebugLog(0, DebugText::AccountHandedOut + "pcbang_steam01,hunter2");
    DebugLog(0, "pcbang_steam01,hunter2", LogSecrets{{"pcbang_steam01"}, {"hunter2"}});
    DebugLog(0, "ok,pw", LogSecrets{{"ok"}, {"pw"}});   // a short ID leaves the prefix alone
    DebugLogRaw("Pellix Pellix.1.0.0.2.zip");
    SetDebugLogFile(nullptr);
    DebugLog(0, "after the file was taken away");

    // The developer's stderr shows the clear lines; the file never does.
    EXPECT_EQ(capture.lines(), (QStringList{DebugText::Prefix + DebugText::GameSelected + "Diablo2",
                                            DebugText::Prefix + DebugText::AccountHandedOut + "pcbang_steam01,hunter2",
                                            DebugText::Prefix + "pcbang_steam01,hunter2", DebugText::Prefix + "ok,pw",
                                            "Pellix Pellix.1.0.0.2.zip",
                                            DebugText::Prefix + "after the file was taken away"}));
    const QStringList lines = linesOf(dir, "pellix.log");
    ASSERT_EQ(lines.size(), 5);
    const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    QStringList texts;
    for (const QString& line : lines) {
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
        texts << line.mid(24);
    }
    EXPECT_EQ(texts, (QStringList{DebugText::Prefix + DebugText::GameSelected + "Diablo2",
                                  DebugText::Prefix + DebugText::AccountHandedOut + "pc**********01 #7833,***",
                                  DebugText::Prefix + "pc**********01 #7833,***", DebugText::Prefix + "** #2689,***",
                                  "Pellix Pellix.1.0.0.2.zip"}));
}

TEST(DebugLogFile, LinesOfManyThreadsStayWhole)
{
    TempFolder dir;
    DebugCapture capture;
    SetDebugLogFile(std::make_shared<LogFile>(dir.file("pellix.log"), 64 * 1024, 8));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                DebugLog(0, QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto& th : threads)
        th.join();
    SetDebugLogFile(nullptr);
    const QStringList lines = allLines(dir, 8);
    ASSERT_EQ(lines.size(), 2000);
    const QRegularExpression whole(R"(^\S+ \S+ )" + QRegularExpression::escape(DebugText::Prefix) + R"(thread \d line \d+$)");
    for (const QString& l : lines)
        ASSERT_TRUE(whole.match(l).hasMatch()) << l.toStdString();
}

// A peer's share of the log file: a burst is kept, a flood is cut to one
// line when it starts and one when it ends, and the peer gets lines again
// at the refill rate.
TEST(PeerLogBudget, FloodIsOneLinePerBurstAndTheRestRefills)
{
    struct Step {
        uint32_t atMs;
        int lines;          // tried at atMs, one millisecond apart
        int kept;           // of them, written to the file
        int notes;          // burst lines among the verdicts
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const int B = PeerLogBudget::BurstLines;
    const uint32_t Q = PeerLogBudget::QuietMs;
    const Case cases[] = {
        {"a PC's chatter stays whole", {{0, 5, 5, 0}, {10000, 5, 5, 0}, {20000, 5, 5, 0}}},
        {"a burst up to the bucket is kept", {{0, B, B, 0}}},
        {"past it: one line, then nothing while it floods", {{0, B + 500, B, 1}, {2000, 500, 0, 0}}},
        {"quiet again: the count, then what refilled",
         {{0, B + 1, B, 1}, {Q + 1000, 20, 11, 2}}},
        {"a refilled bucket is whole again", {{0, B, B, 0}, {B * PeerLogBudget::RefillMs, B, B, 0}}},
    };
    for (const Case& c : cases) {
        PeerLogBudget budget;
        for (const Step& s : c.steps) {
            int kept = 0, notes = 0;
            for (int i = 0; i < s.lines; ++i) {
                const PeerLogBudget::Verdict v = budget.admit("10.0.0.5", s.atMs + uint32_t(i));
                kept += v.toFile;
                notes += !v.note.isEmpty();
            }
            EXPECT_EQ(kept, s.kept) << c.name << " at " << s.atMs;
            EXPECT_EQ(notes, s.notes) << c.name << " at " << s.atMs;
        }
        // Another PC is never held back by this one.
        EXPECT_TRUE(budget.admit("10.0.0.6", c.steps.back().atMs).toFile) << c.name;
    }
}

// Inside a peer's scope the debug log rations the file, not the sink; the
// file keeps the other PCs' lines and the burst's note.
TEST(PeerLogBudget, FileKeepsOtherPcsWhileOneFloods)
{
    TempFolder dir;
    auto file = std::make_shared<LogFile>(dir.file("pellix.log"));
    const auto previous = SetDebugLogFile(file);
    DebugCapture sink;
    {
        const PeerLogScope flooding("10.9.9.9");
        for (int i = 0; i < 5000; ++i)
            DebugLog(0, QStringLiteral("Process_Cdkey : flood %1").arg(i));
    }
    {
        const PeerLogScope other("10.9.9.8");
        DebugLog(0, QStringLiteral("Process_Cdkey : honest"));
    }
    SetDebugLogFile(previous);
    const QStringList lines = linesOf(dir, "pellix.log");
    EXPECT_EQ(lines.filter("flood").size(), PeerLogBudget::BurstLines);
    EXPECT_EQ(lines.filter("passed its share").size(), 1);
    EXPECT_EQ(lines.filter("honest").size(), 1);
    EXPECT_EQ(sink.lines().filter("flood").size(), 5000);
}
