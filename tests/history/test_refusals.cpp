// Refused queries in the history: their line, the duplicate window, today's
// counts and the tray's once-an-hour rule.
#include "history/HistoryAppender.h"
#include "history/HistoryFiles.h"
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
