#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "history/HistoryAppender.h"
#include "history/HistoryFiles.h"
#include "history/HistoryRecord.h"
#include "history/HistorySettings.h"
#include "history/HistoryWriter.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class KoreanTime : public testing::Environment {
public:
    void SetUp() override { UseKoreanTime(); }
};
const auto* const kKoreanTime = testing::AddGlobalTestEnvironment(new KoreanTime);

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_history";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

struct HistoryFixture {
    TempFolder dir;
    FakeClock clock;
    int keepDays = 90;
    QString folder = dir.file("history");
    HistoryAppender appender{folder, clock, [this] { return keepDays; }};

    QByteArray file(const QString& day) const { return dir.read("history/" + day + ".jsonl"); }
};

} // namespace

struct LineCase {
    LeaseEvent event;
    const char* line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << LeaseReasonName(c.event.reason).toStdString(); }

class HistoryLineCases : public testing::TestWithParam<LineCase> {};

TEST_P(HistoryLineCases, OneLinePerEventWithTheKeyMasked)
{
    const LineCase& c = GetParam();
    const QByteArray line = HistoryLine(RecordOf(c.event));
    EXPECT_EQ(line, QByteArray(c.line) + '\n');
    EXPECT_FALSE(line.contains(c.event.plain.toUtf8())) << "the whole key or ID is stored";
    // What is stored reads back as it was written.
    const auto record = ParseHistoryLine(QByteArrayView(line).chopped(1));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, RecordOf(c.event));
}

INSTANTIATE_TEST_SUITE_P(EveryReason, HistoryLineCases, testing::Values(
    LineCase{Event("2026-12-12T19:42:05.120", LeaseAction::Lease, LeaseReason::Request, "192.168.0.21", "Diablo2", "KX7R-9PQ2-M4WN-T8ZC"),
             R"({"time":"2026-12-12T19:42:05.120+09:00","action":"lease","reason":"request","ip":"192.168.0.21","pool":"Diablo2","item":"KX7*-****-****-*8ZC #8d0f"})"},
    LineCase{Event("2026-12-12T19:50:00.000", LeaseAction::Release, LeaseReason::ClientRelease, "192.168.0.21", "Diablo2", "KX7R-9PQ2-M4WN-T8ZC"),
             R"({"time":"2026-12-12T19:50:00.000+09:00","action":"release","reason":"client_release","ip":"192.168.0.21","pool":"Diablo2","item":"KX7*-****-****-*8ZC #8d0f"})"},
    LineCase{Event("2026-12-12T20:00:00.001", LeaseAction::Release, LeaseReason::Relet, "192.168.0.17", "Steam", "pcbang_steam01"),
             R"({"time":"2026-12-12T20:00:00.001+09:00","action":"release","reason":"relet","ip":"192.168.0.17","pool":"Steam","item":"pc**********01 #7833"})"},
    LineCase{Event("2026-12-12T21:00:00.000", LeaseAction::Release, LeaseReason::AliveSilence, "192.168.0.17", "Steam", "pcbang_steam01"),
             R"({"time":"2026-12-12T21:00:00.000+09:00","action":"release","reason":"alive_silence","ip":"192.168.0.17","pool":"Steam","item":"pc**********01 #7833"})"},
    LineCase{Event("2026-12-12T22:00:00.000", LeaseAction::Release, LeaseReason::TimeOut, "192.168.0.17", "넷플릭스", "room guest"),
             R"({"time":"2026-12-12T22:00:00.000+09:00","action":"release","reason":"time_out","ip":"192.168.0.17","pool":"넷플릭스","item":"r*** ****t #d699"})"},
    // A shared pool names the room; quotes in a name stay inside the JSON.
    LineCase{Event("2026-12-12T23:59:59.999", LeaseAction::Release, LeaseReason::Operator, "192.168.0.9", "Steam \"gta5\", x", "pw", "gangnam"),
             R"({"time":"2026-12-12T23:59:59.999+09:00","action":"release","reason":"operator","ip":"192.168.0.9","pool":"Steam \"gta5\", x","item":"** #30c9","room":"gangnam"})"}));

struct BadLine {
    const char* line;
};

void PrintTo(const BadLine& c, std::ostream* os) { *os << QByteArray(c.line).left(24).toStdString(); }

class UnreadableLines : public testing::TestWithParam<BadLine> {};

TEST_P(UnreadableLines, AreNoRecord)
{
    EXPECT_FALSE(ParseHistoryLine(QByteArray(GetParam().line)));
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableLines, testing::Values(
    BadLine{R"({"time":"2026-12-12T19:42:05.120+09:00","action":"lease","reason":"req)"},   // torn
    BadLine{""}, BadLine{"[1,2]"}, BadLine{"null"},
    BadLine{R"({"time":"yesterday","action":"lease","pool":"Steam"})"},
    BadLine{R"({"time":"2026-12-12T19:42:05.120+09:00","action":"borrow","pool":"Steam"})"},
    BadLine{R"({"time":"2026-12-12T19:42:05.120+09:00","action":"lease"})"},
    BadLine{R"({"time":"2026-12-12T19:42:05.120+09:00","action":"lease","pool":"Steam","ip":7})"}));

TEST(HistoryAppender, EventsGoToTheFileOfTheirLocalDayOwnerOnly)
{
    ::umask(022);
    HistoryFixture h;
    h.clock.now = At("2026-12-13T00:00:01");
    h.appender.append({Event("2026-12-12T23:59:59.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1"),
                       Event("2026-12-13T00:00:00.500", LeaseAction::Lease, LeaseReason::Request, "10.0.0.2", "Steam", "a2")});
    h.appender.append({Event("2026-12-13T00:00:01.000", LeaseAction::Release, LeaseReason::ClientRelease, "10.0.0.1", "Steam", "a1")});

    EXPECT_EQ(HistoryDays(h.folder), (QList<QDate>{QDate(2026, 12, 12), QDate(2026, 12, 13)}));
    const HistoryDay first = ReadHistoryDay(h.folder, QDate(2026, 12, 12));
    const HistoryDay second = ReadHistoryDay(h.folder, QDate(2026, 12, 13));
    ASSERT_EQ(first.records.size(), 1u);
    EXPECT_EQ(first.records[0].ip, "10.0.0.1");
    ASSERT_EQ(second.records.size(), 2u);
    EXPECT_EQ(second.records[0].ip, "10.0.0.2");
    EXPECT_EQ(second.records[1].action, "release");
    EXPECT_EQ(modeOf(h.folder), 0700u);
    EXPECT_EQ(modeOf(h.folder + "/2026-12-13.jsonl"), 0600u);
}

TEST(HistoryAppender, ATornLastLineIsSkippedAndTheNextAppendStartsAFreshLine)
{
    HistoryFixture h;
    const LeaseEvent one = Event("2026-12-12T10:00:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1");
    const LeaseEvent two = Event("2026-12-12T10:00:01.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.2", "Steam", "a2");
    const LeaseEvent three = Event("2026-12-12T10:05:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.3", "Steam", "a3");
    // What a crash in the middle of the third line's write leaves behind.
    QDir().mkpath(h.folder);
    h.dir.write("history/2026-12-12.jsonl", HistoryLine(RecordOf(one)) + HistoryLine(RecordOf(two)) + R"({"time":"2026-12-12T10:00:02.000+09:00","act)");
    HistoryDay day = ReadHistoryDay(h.folder, QDate(2026, 12, 12));
    EXPECT_EQ(day.records.size(), 2u);
    EXPECT_EQ(day.skippedLines, 1);

    h.appender.append({three});
    day = ReadHistoryDay(h.folder, QDate(2026, 12, 12));
    ASSERT_EQ(day.records.size(), 3u) << h.file("2026-12-12").toStdString();
    EXPECT_EQ(day.records[2], RecordOf(three));
    EXPECT_EQ(day.skippedLines, 1);   // the torn line stays one line of its own
    EXPECT_TRUE(h.file("2026-12-12").endsWith(HistoryLine(RecordOf(three))));
}

TEST(HistoryAppender, AKillInTheMiddleOfAppendingLeavesEveryEarlierLineWhole)
{
    TempFolder dir;
    const QString folder = dir.file("history");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Appends one event after another until it is killed.
        FakeClock clock;
        HistoryAppender appender(folder, clock, [] { return 0; });
        for (int i = 0;; ++i)
            appender.append({Event("2026-12-12T10:00:00.000", LeaseAction::Lease, LeaseReason::Request,
                                   QString::number(i), "Steam", QStringLiteral("account-%1").arg(i))});
    }
    const QString path = folder + "/2026-12-12.jsonl";
    for (int waited = 0; waited < 20000 && QFileInfo(path).size() < 40000; waited += 5)
        ::usleep(5000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    const HistoryDay day = ReadHistoryDay(folder, QDate(2026, 12, 12));
    ASSERT_GT(day.records.size(), 100u) << "the child wrote too little before the kill";
    EXPECT_LE(day.skippedLines, 1);
    for (size_t i = 0; i < day.records.size(); ++i)
        ASSERT_EQ(day.records[i].ip, QString::number(i)) << "line " << i << " lost or torn";
}

TEST(HistoryAppender, OldDaysGoAtTheFirstAppendOfADay)
{
    HistoryFixture h;
    h.keepDays = 3;
    QDir().mkpath(h.folder);
    for (const char* day : {"2026-12-07", "2026-12-09", "2026-12-10", "2026-12-11"})
        h.dir.write(QStringLiteral("history/%1.jsonl").arg(day), "");
    h.dir.write("history/notes.txt", "the operator's own file");
    h.clock.now = At("2026-12-12T08:00:00");
    h.appender.append({Event("2026-12-12T08:00:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1")});
    EXPECT_EQ(HistoryDays(h.folder), (QList<QDate>{QDate(2026, 12, 10), QDate(2026, 12, 11), QDate(2026, 12, 12)}));
    EXPECT_TRUE(QFile::exists(h.folder + "/notes.txt"));

    // Next day, with a shorter setting: applies without a restart.
    h.keepDays = 1;
    h.clock.now = At("2026-12-13T00:10:00");
    h.appender.append({Event("2026-12-13T00:10:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1")});
    EXPECT_EQ(HistoryDays(h.folder), (QList<QDate>{QDate(2026, 12, 13)}));

    // 0 keeps every day.
    h.keepDays = 0;
    h.dir.write("history/2020-01-01.jsonl", "");
    h.clock.now = At("2026-12-14T00:10:00");
    h.appender.append({Event("2026-12-14T00:10:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1")});
    EXPECT_EQ(HistoryDays(h.folder).size(), 3);
}

TEST(HistoryAppender, AFolderThatCannotBeCreatedIsAnErrorNamingTheFile)
{
    TempFolder dir;
    dir.write("history", "a file where the folder should be");
    FakeClock clock;
    HistoryAppender appender(dir.file("history"), clock, [] { return 0; });
    try {
        appender.append({Event("2026-12-12T08:00:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1")});
        FAIL() << "no error";
    } catch (const PellixError& error) {
        EXPECT_EQ(error.message(), "Unable to write to " + dir.file("history/2026-12-12.jsonl"));
    }
}

namespace {

// Folder flushes that fail while `failing` is set, counted per folder.
struct FolderSyncs {
    static inline bool failing = false;
    static inline QStringList synced;

    static int sync(int fd)
    {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
            return ::fsync(fd);
        if (failing)
            return errno = EIO, -1;
        synced << QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
        return ::fsync(fd);
    }
};

} // namespace

// A new day file's name reaches the disk only with its folder's flush: each
// day's first append flushes history/ (and the folder above, which holds
// history/ itself) before it returns, and an append whose flush failed is
// an error, retried by the next one.
TEST(HistoryAppender, ANewDayFileIsOnDiskWithItsFolderBeforeTheAppendReturns)
{
    HistoryFixture h;
    SafeFileCalls calls = ScopedSafeFileCalls::system();
    calls.sync = FolderSyncs::sync;
    const ScopedSafeFileCalls scoped(calls);
    FolderSyncs::synced.clear();
    FolderSyncs::failing = false;
    const QStringList both{QFileInfo(h.dir.path()).canonicalFilePath(), QFileInfo(h.dir.path()).canonicalFilePath() + "/history"};

    h.clock.now = At("2026-12-12T23:59:59");
    h.appender.append({Event("2026-12-12T23:59:59.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1")});
    EXPECT_EQ(FolderSyncs::synced, both);
    h.appender.append({Event("2026-12-12T23:59:59.500", LeaseAction::Release, LeaseReason::ClientRelease, "10.0.0.1", "Steam", "a1")});
    EXPECT_EQ(FolderSyncs::synced, both) << "a file already open needs no flush of its folder";

    // Midnight: a new file, whose folder cannot be flushed this time.
    FolderSyncs::failing = true;
    h.clock.now = At("2026-12-13T00:00:00");
    const LeaseEvent next = Event("2026-12-13T00:00:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.2", "Steam", "a2");
    EXPECT_EQ(ErrorOf([&] { h.appender.append({next}); }), "Unable to write to " + h.folder + "/2026-12-13.jsonl");
    EXPECT_TRUE(ReadHistoryDay(h.folder, QDate(2026, 12, 13)).records.empty());

    FolderSyncs::failing = false;
    FolderSyncs::synced.clear();
    h.appender.append({next});
    EXPECT_EQ(FolderSyncs::synced, both);
    EXPECT_EQ(ReadHistoryDay(h.folder, QDate(2026, 12, 13)).records.size(), 1u);
}

struct KeepDaysCase {
    const char* file;   // cdset.ini content, nullptr: no file
    int days;
};

void PrintTo(const KeepDaysCase& c, std::ostream* os) { *os << (c.file ? c.file : "no file"); }

class HistoryKeepDaysCases : public testing::TestWithParam<KeepDaysCase> {};

TEST_P(HistoryKeepDaysCases, ReadFromCdsetIni)
{
    TempFolder dir;
    if (GetParam().file)
        dir.write("cdset.ini", GetParam().file);
    EXPECT_EQ(HistoryKeepDays(dir.file("cdset.ini")), GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryKeepDaysCases, testing::Values(
    KeepDaysCase{nullptr, 90}, KeepDaysCase{"[setup]\r\nrandom_key=1\r\n", 90},
    KeepDaysCase{"[history]\r\nkeep_days=30\r\n", 30}, KeepDaysCase{"[History]\r\nKEEP_DAYS=7\r\n", 7},
    KeepDaysCase{"[history]\r\nkeep_days=0\r\n", 0}, KeepDaysCase{"[history]\r\nkeep_days=-5\r\n", 90},
    KeepDaysCase{"[history]\r\nkeep_days=ninety\r\n", 90}));

TEST(HistorySettings, SavingKeepsTheOtherSettings)
{
    TempFolder dir;
    dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n");
    SaveHistoryKeepDays(dir.file("cdset.ini"), 30);
    EXPECT_EQ(dir.read("cdset.ini"),
              "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n[history]\r\nkeep_days=30\r\n");
}

TEST(HistoryWriter, WritesOnItsOwnThreadAndSaysWhichDay)
{
    App();
    TempFolder dir;
    FakeClock clock;
    HistoryWriter writer(dir.file("history"), dir.file("cdset.ini"), clock);
    QSignalSpy appended(&writer, &HistoryWriter::appended);
    writer.write({Event("2026-12-12T10:00:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.1", "Steam", "a1"),
                  Event("2026-12-12T10:00:00.000", LeaseAction::Lease, LeaseReason::Request, "10.0.0.2", "Steam", "a2")});
    writer.flush();
    EXPECT_EQ(ReadHistoryDay(dir.file("history"), QDate(2026, 12, 12)).records.size(), 2u);
    ASSERT_EQ(appended.size(), 1);   // emitted before the lines' flush returned
    EXPECT_EQ(appended.at(0).at(0).toDate(), QDate(2026, 12, 12));
}

// The writer's own time form is read by a quick path; other forms by the
// general one; a date that does not exist is no record.
TEST(ParseHistoryLine, TimesOfEveryFormMeanTheSameInstant)
{
    const struct {
        const char* time;
        qint64 utcMs;   // -1: not a record
    } cases[] = {
        {"2026-12-12T19:42:05.120+09:00", 1797072125120},
        {"2026-12-12T05:12:05.120-05:30", 1797072125120},
        {"2026-12-12T10:42:05.120+00:00", 1797072125120},
        {"2026-12-12T10:42:05Z", 1797072125000},
        {"2026-12-12T19:42:05.120+09:00 ", -1},
        {"2026-13-12T19:42:05.120+09:00", -1},
        {"2026-12-12T24:42:05.120+09:00", -1},
        {"2026-12-12T19:42:05.1x0+09:00", -1},
    };
    for (const auto& c : cases) {
        const QByteArray line = QByteArray(R"({"time":")") + c.time
            + R"(","action":"lease","reason":"request","ip":"10.0.0.5","pool":"Steam","item":"x"})";
        const auto record = ParseHistoryLine(line);
        if (c.utcMs < 0) {
            EXPECT_FALSE(record) << c.time;
            continue;
        }
        ASSERT_TRUE(record) << c.time;
        EXPECT_EQ(record->time.toMSecsSinceEpoch(), c.utcMs) << c.time;
    }
}

// Lines of the writer's own form are read by a quick path, the rest by the
// JSON parser; both must read a line alike, and refuse what is no record.
TEST(ParseHistoryLine, QuickAndGeneralPathsReadAlike)
{
    UseKoreanTime();
    HistoryRecord plain;
    plain.time = At("2026-12-12T19:42:05.120");
    plain.action = "lease";
    plain.reason = "request";
    plain.ip = "192.168.0.36";
    plain.pool = "Steam";
    plain.item = "ro********_a #b624";
    HistoryRecord room = plain;
    room.room = "east";
    HistoryRecord hangul = plain;
    hangul.pool = QStringLiteral("넷플릭스");
    HistoryRecord escaped = plain;
    escaped.item = "a\"b\\c";
    HistoryRecord refused = plain;
    refused.action = "refused";
    refused.reason = "no_free_entry";
    refused.item.clear();
    for (const HistoryRecord& r : {plain, room, hangul, escaped, refused}) {
        const QByteArray line = HistoryLine(r).chopped(1);
        const auto read = ParseHistoryLine(line);
        ASSERT_TRUE(read) << line.toStdString();
        EXPECT_EQ(*read, r) << line.toStdString();
    }

    const QByteArray own = HistoryLine(plain).chopped(1);
    const struct {
        const char* name;
        QByteArray line;
        bool record;
    } cases[] = {
        {"members in another order", R"({"action":"lease","time":"2026-12-12T19:42:05.120+09:00","reason":"request","ip":"1","pool":"Steam","item":"x"})", true},
        {"blanks between members", R"({"time": "2026-12-12T19:42:05.120+09:00", "action":"lease","reason":"request","ip":"1","pool":"Steam","item":"x"})", true},
        {"something after the object", own + "x", false},
        {"the object not closed", own.chopped(1), false},
        {"a raw control character", QByteArray(own).replace("Steam", "St\x01" "eam"), false},
        {"an unknown action", QByteArray(own).replace("lease", "lend"), false},
        {"no pool", QByteArray(own).replace("\"Steam\"", "\"\""), false},
        {"invalid UTF-8", QByteArray(own).replace("Steam", "St\xff" "eam"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHistoryLine(c.line).has_value(), c.record) << c.name;
}
