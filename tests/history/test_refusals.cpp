// Refused queries in the history: their line, the duplicate window, today's
// counts and the tray's once-an-hour rule.
#include "history/ClientText.h"
#include "history/HistoryAppender.h"
#include "history/HistoryFiles.h"
#include "history/HistoryRecord.h"
#include "history/RefusalWatch.h"
#include "history/UsageSeries.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

RefusedRequest Refused(const QString& ip, const QString& pool, RefusalReason reason = RefusalReason::NoFreeEntry)
{
    return {QDateTime(), reason, ip, pool};
}

} // namespace

TEST(RefusedLine, IsStoredReadBackAndChangesNoUsage)
{
    UseKoreanTime();
    TempFolder dir;
    FakeClock clock;
    clock.now = At("2026-12-12T21:00:00");
    const QString folder = dir.file("history");
    HistoryAppender appender(folder, clock, [] { return 0; });
    appender.append({Event("2026-12-12T20:00:00.000", LeaseAction::Lease, LeaseReason::Request, "192.168.0.21",
                           "Steam", "pcbang_steam01")});
    appender.append({RecordOf(RefusedRequest{At("2026-12-12T20:59:01.250"), RefusalReason::PcLimit, "192.168.0.22",
                                             "Steam"})});

    const QByteArray lines = dir.read("history/2026-12-12.jsonl");
    EXPECT_TRUE(lines.endsWith(
        R"({"time":"2026-12-12T20:59:01.250+09:00","action":"refused","reason":"pc_limit","ip":"192.168.0.22","pool":"Steam","item":""})"
        "\n"))
        << lines.toStdString();
    const HistoryDay day = ReadHistoryDay(folder, QDate(2026, 12, 12));
    ASSERT_EQ(day.records.size(), 2u);
    EXPECT_EQ(day.skippedLines, 0);
    EXPECT_TRUE(day.records[1].isRefusal());
    EXPECT_EQ(day.records[1].reason, "pc_limit");
    // A refusal neither opens nor ends a lease.
    const auto usage = UsageThroughDay({}, day.records, QDate(2026, 12, 12));
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].steps.back().inUse, 1);
}

TEST(RefusalReasonName, EveryReasonHasItsWord)
{
    const std::pair<RefusalReason, const char*> cases[] = {
        {RefusalReason::NoFreeEntry, "no_free_entry"},
        {RefusalReason::StoreUnreachable, "store_unreachable"},
        {RefusalReason::AddressCheck, "address_check"},
        {RefusalReason::PcLimit, "pc_limit"},
    };
    for (const auto& [reason, word] : cases)
        EXPECT_EQ(RefusalReasonName(reason), QString::fromLatin1(word));
}

// Refusals of one PC and game within the duplicate window count once; each
// repeat restarts the window.
TEST(RefusalWatch, DuplicateWindow)
{
    struct Step {
        uint32_t tick;
        const char* ip;
        const char* pool;
        bool counted;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const uint32_t W = RefusalWatch::DuplicateWindowMs;
    const Case cases[] = {
        {"same PC and game inside the window", {{1000, "a", "Steam", true}, {1000 + W - 1, "a", "Steam", false}}},
        {"same PC and game once the window passed", {{1000, "a", "Steam", true}, {1000 + W, "a", "Steam", true}}},
        {"another PC", {{1000, "a", "Steam", true}, {1001, "b", "Steam", true}}},
        {"another game", {{1000, "a", "Steam", true}, {1001, "a", "Diablo2", true}}},
        {"repeats keep the window open",
         {{1000, "a", "Steam", true}, {1000 + W - 1, "a", "Steam", false}, {1000 + 2 * W - 2, "a", "Steam", false},
          {1000 + 3 * W, "a", "Steam", true}}},
        {"across the tick counter's wrap",
         {{0xFFFFFF00u, "a", "Steam", true}, {0xFFFFFF00u + W - 1, "a", "Steam", false}}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        RefusalWatch watch(clock);
        int counted = 0;
        for (const Step& s : c.steps) {
            clock.tick = s.tick;
            const bool got = watch.note(Refused(s.ip, s.pool)).counted;
            EXPECT_EQ(got, s.counted) << c.name << " at " << s.tick;
            counted += got;
        }
        EXPECT_EQ(watch.countsToday().value("Steam") + watch.countsToday().value("Diablo2"), counted) << c.name;
    }
}

// The tray speaks the first time in an hour a pool turns a query away, and
// only when the pool itself could not serve.
TEST(RefusalWatch, NoticeOncePerHourPerPool)
{
    struct Step {
        const char* at;   // local time on 2026-12-12 (or a full date)
        const char* pool;
        RefusalReason reason;
        bool notify;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    constexpr auto Dry = RefusalReason::NoFreeEntry;
    const Case cases[] = {
        {"the first, not the next within the hour, again after it",
         {{"21:00:00", "Steam", Dry, true}, {"21:30:00", "Steam", Dry, false}, {"21:59:59", "Steam", Dry, false},
          {"22:00:00", "Steam", Dry, true}}},
        {"each pool has its own hour", {{"21:00:00", "Steam", Dry, true}, {"21:10:00", "Diablo2", Dry, true}}},
        {"store out of reach speaks too", {{"21:00:00", "Steam", RefusalReason::StoreUnreachable, true}}},
        {"the room's own rules do not",
         {{"21:00:00", "Steam", RefusalReason::AddressCheck, false}, {"21:01:00", "Steam", RefusalReason::PcLimit, false},
          {"21:02:00", "Steam", Dry, true}}},
        {"a clock set back speaks again", {{"21:00:00", "Steam", Dry, true}, {"20:00:00", "Steam", Dry, true}}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        RefusalWatch watch(clock);
        for (const Step& s : c.steps) {
            clock.tick += 5000;   // past the duplicate window
            clock.now = QDateTime(QDate(2026, 12, 12), QTime::fromString(QString::fromLatin1(s.at), "HH:mm:ss"));
            const RefusalWatch::Verdict v = watch.note(Refused("10.0.0.5", s.pool, s.reason));
            EXPECT_TRUE(v.counted) << c.name << " " << s.at;
            EXPECT_EQ(v.notify, s.notify) << c.name << " " << s.at;
        }
    }
}

TEST(RefusalWatch, TodaysCountsStartFromTheHistoryAndEndAtMidnight)
{
    FakeClock clock;
    clock.now = QDateTime(QDate(2026, 12, 12), QTime(21, 0));
    RefusalWatch watch(clock);
    HistoryRecord earlier = RecordOf(RefusedRequest{QDateTime(QDate(2026, 12, 12), QTime(20, 0)),
                                                    RefusalReason::NoFreeEntry, "10.0.0.5", "Steam"});
    HistoryRecord yesterday = earlier;
    yesterday.time = yesterday.time.addDays(-1);
    HistoryRecord lease = earlier;
    lease.action = "lease";
    watch.seed({earlier, yesterday, lease});
    EXPECT_EQ(watch.countsToday(), (QMap<QString, int>{{"Steam", 1}}));

    clock.tick = 10;
    watch.note(Refused("10.0.0.6", "Steam"));
    watch.note(Refused("10.0.0.6", "Diablo2"));
    EXPECT_EQ(watch.countsToday(), (QMap<QString, int>{{"Steam", 2}, {"Diablo2", 1}}));

    clock.now = QDateTime(QDate(2026, 12, 13), QTime(0, 0, 1));
    EXPECT_TRUE(watch.countsToday().isEmpty());
    clock.tick += 5000;
    watch.note(Refused("10.0.0.6", "Steam"));
    EXPECT_EQ(watch.countsToday(), (QMap<QString, int>{{"Steam", 1}}));
}

// Client texts are cut before a history line or the screen holds them.
TEST(ClientText, CutShortAndPrintable)
{
    const QString longAscii(7000, QLatin1Char('1'));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");   // one character, two UTF-16 units
    const struct {
        const char* name;
        QString text;
        QString cut;
    } cases[] = {
        {"short text stays", "192.168.0.21", "192.168.0.21"},
        {"exactly the bound stays", QString(64, 'a'), QString(64, 'a')},
        {"one past the bound ends in an ellipsis", QString(65, 'a'), QString(63, 'a') + QChar(0x2026)},
        {"a 7,000-character ip", longAscii, QString(63, '1') + QChar(0x2026)},
        {"control and format characters go", QStringLiteral("a\nb\x1b[2Jc\u200Ed"), "ab[2Jcd"},
        {"a lone surrogate goes", QStringLiteral("a") + QChar(0xD800) + "b", "ab"},
        {"a pair is never split at the cut", QString(62, 'a') + smile + "b", QString(62, 'a') + QChar(0x2026)},
        {"a pair inside the bound stays", smile + "b", smile + "b"},
        {"empty stays empty", "", ""},
    };
    for (const auto& c : cases) {
        const QString got = ClientText::cut(c.text);
        EXPECT_EQ(got, c.cut) << c.name;
        EXPECT_LE(got.size(), ClientText::MaxLength) << c.name;
    }
}

// A record made of hostile texts still makes a line under 1 KiB.
TEST(RefusedLine, LongClientTextsMakeShortLines)
{
    UseKoreanTime();
    const QString hangul = QString(7000, QChar(0xD55C));   // 3 UTF-8 bytes each
    HistoryRecord record = RecordOf(RefusedRequest{At("2026-12-12T20:59:01.250"), RefusalReason::AddressCheck,
                                                   QString(7000, QLatin1Char('"')), hangul});
    record.item = hangul;
    record.room = "east";
    record.count = 2000000;
    const QByteArray line = HistoryLine(record);
    EXPECT_LE(line.size(), 1024) << line.size();
    ASSERT_TRUE(ParseHistoryLine(line.chopped(1)));
}

// Past a PC's or a game's rate, refusals become per-minute count lines;
// made-up names are one unknown game.
TEST(RefusalWatch, RateLimitPerPcAndGame)
{
    struct Case {
        const char* name;
        int pcs;                  // PCs taking turns
        bool madeUpNames;         // a new made-up game each time, else "Steam"
        int refusals;
        uint32_t spacingMs;       // between two refusals
        int ownLines;             // refusals with a line of their own
        int countLines;           // count lines at the end
    };
    const int P = RefusalWatch::PcLinesPerMinute;
    const int G = RefusalWatch::PoolLinesPerMinute;
    const Case cases[] = {
        {"a PC under its rate", 1, false, P, 2000, P, 0},
        {"a PC past its rate", 1, false, 20, 2000, P, 1},
        {"the rate starts again each minute", 1, false, 2 * P, 11000, 2 * P, 0},
        {"two PCs alternating made-up names at 200/s for 10 s", 2, true, 2000, 5, 2 * P, 2},
        {"many PCs at one game", 30, false, 30, 5, G, 30 - G},
        {"forged PCs past the count lines' bound", 500, false, 500, 5, G, RefusalWatch::MaxCountLines + 1},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        RefusalWatch watch(clock);
        watch.setKnownPool([](const QString& pool) { return pool == "Steam"; });
        int own = 0;
        for (int i = 0; i < c.refusals; ++i) {
            clock.tick = 1000 + uint32_t(i) * c.spacingMs;
            const QString pc = QStringLiteral("10.0.%1.%2").arg(i % c.pcs / 250).arg(i % c.pcs % 250 + 1);
            const QString pool = c.madeUpNames ? QStringLiteral("made-up-%1").arg(i) : QStringLiteral("Steam");
            const RefusalWatch::Verdict v = watch.note(Refused(pc, pool));
            ASSERT_TRUE(v.counted) << c.name << " #" << i;
            own += v.ownLine;
        }
        EXPECT_EQ(own, c.ownLines) << c.name;
        const std::vector<HistoryRecord> lines = watch.takeCountLines();
        EXPECT_EQ(int(lines.size()), c.countLines) << c.name;
        int folded = 0;
        for (const HistoryRecord& line : lines) {
            folded += line.count;
            EXPECT_TRUE(line.isRefusal()) << c.name;
            EXPECT_EQ(line.pool, c.madeUpNames ? QString(UnknownGamePool) : QString("Steam")) << c.name;
        }
        EXPECT_EQ(own + folded, c.refusals) << c.name;
        const QString counted = c.madeUpNames ? QString(UnknownGamePool) : QString("Steam");
        EXPECT_EQ(watch.countsToday(), (QMap<QString, int>{{counted, c.refusals}})) << c.name;
        EXPECT_TRUE(watch.takeCountLines().empty()) << c.name << ": handed out once";
    }
}

// A count line is due once its minute is over, not before; the count seeds
// today's total after a restart.
TEST(RefusalWatch, CountLineDueAfterItsMinuteAndSeedsTheTotal)
{
    FakeClock clock;
    RefusalWatch watch(clock);
    for (int i = 0; i <= RefusalWatch::PcLinesPerMinute + 2; ++i) {
        clock.tick = 1000 + uint32_t(i) * 2000;
        watch.note(Refused("10.0.0.5", "Steam"));
    }
    EXPECT_TRUE(watch.takeDueCountLines().empty());
    clock.tick = 1000 + 7 * 2000 + RefusalWatch::LineWindowMs;
    std::vector<HistoryRecord> due = watch.takeDueCountLines();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 3);
    EXPECT_EQ(due[0].ip, "10.0.0.5");

    HistoryRecord own = RecordOf(Refused("10.0.0.5", "Steam"));
    own.time = due[0].time = clock.now;
    RefusalWatch restarted(clock);
    restarted.seed({own, due[0]});
    EXPECT_EQ(restarted.countsToday(), (QMap<QString, int>{{"Steam", 4}}));
}
