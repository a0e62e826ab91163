// The week view's figures, from fixture day files written as the server
// writes them: a day before the span with a lease still open, a missing
// day, and a last line torn by a crash.
#include "history/HistoryAppender.h"
#include "history/UsageSpan.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

constexpr auto L = LeaseAction::Lease;
constexpr auto R = LeaseAction::Release;
constexpr auto Req = LeaseReason::Request;

HistoryRecord RefusedAt(const char* at, const char* ip, const char* pool)
{
    return RecordOf(RefusedRequest{At(QString::fromLatin1(at)), RefusalReason::NoFreeEntry, ip, pool});
}

struct FixtureSpan {
    TempFolder dir;
    FakeClock clock;
    QString folder = dir.file("history");

    FixtureSpan()
    {
        UseKoreanTime();
        clock.now = At("2026-12-12T21:30:00");
        HistoryAppender appender(folder, clock, [] { return 0; });
        appender.append({
            Event("2026-12-09T20:00:00.000", L, Req, "192.168.0.21", "Steam", "s1"),   // before the span, still out
            Event("2026-12-10T10:15:00.000", L, Req, "192.168.0.22", "Steam", "s2"),
            Event("2026-12-10T10:45:00.000", R, LeaseReason::ClientRelease, "192.168.0.22", "Steam", "s2"),
        });
        appender.append({RefusedAt("2026-12-10T19:00:00.000", "192.168.0.23", "Steam"),
                         RefusedAt("2026-12-10T19:20:00.000", "192.168.0.24", "Steam"),
                         RefusedAt("2026-12-10T21:05:00.000", "192.168.0.25", "Diablo2")});
        appender.append({
            Event("2026-12-10T23:30:00.000", L, Req, "192.168.0.26", "Steam", "s3"),
            // 2026-12-11 has no file.
            Event("2026-12-12T09:00:00.000", R, LeaseReason::AliveSilence, "192.168.0.21", "Steam", "s1"),
            Event("2026-12-12T20:10:00.000", L, Req, "192.168.0.27", "Steam", "s4"),
            Event("2026-12-12T20:12:00.000", L, Req, "192.168.0.28", "Steam", "s5"),
        });
        appender.append({RefusedAt("2026-12-12T20:30:00.000", "192.168.0.29", "Steam")});
        // A crash in the middle of the next line.
        QFile file(dir.file("history/2026-12-12.jsonl"));
        EXPECT_TRUE(file.open(QIODevice::Append));
        file.write(R"({"time":"2026-12-12T21:10:00.000+09:00","action":"refused","reason":"no_fr)");
    }
};

HourCounts Hours(std::initializer_list<std::pair<int, int>> runs)   // {value, through hour}
{
    HourCounts counts{};
    int h = 0;
    for (const auto& [value, through] : runs)
        for (; h <= through; ++h)
            counts[size_t(h)] = value;
    return counts;
}

} // namespace

TEST(UsageSpan, HourlyUseRefusalsAndPeakOverTheDays)
{
    FixtureSpan fixture;
    const UsageSpan span = SummariseSpan(fixture.folder, QDate(2026, 12, 12), 3, fixture.clock.now);

    EXPECT_EQ(span.first, QDate(2026, 12, 10));
    EXPECT_EQ(span.recorded, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(span.skippedLines, 1);   // the torn line, and nothing of it counted
    ASSERT_EQ(span.pools.size(), 2u);
    // The pool that turned the most away comes first.
    const PoolSpan& steam = span.pools[0];
    const PoolSpan& diablo = span.pools[1];
    EXPECT_EQ(diablo.pool, "Diablo2");
    EXPECT_EQ(diablo.peak, 0);
    EXPECT_EQ(diablo.refused[0], Hours({{0, 20}, {1, 21}, {0, 23}}));
    EXPECT_EQ(diablo.inUse[0], Hours({{0, 23}}));

    EXPECT_EQ(steam.pool, "Steam");
    // The lease of the day before counts from midnight; the most of each hour.
    EXPECT_EQ(steam.inUse[0], Hours({{1, 9}, {2, 10}, {1, 22}, {2, 23}}));
    // No file: the leases stay out as far as the history knows.
    EXPECT_EQ(steam.inUse[1], Hours({{2, 23}}));
    // The hour of a release still shows what was out when it began; hours
    // still to come have no figure.
    EXPECT_EQ(steam.inUse[2], Hours({{2, 9}, {1, 19}, {3, 21}, {NoFigure, 23}}));
    EXPECT_EQ(steam.peak, 3);
    EXPECT_EQ(steam.peakAt, At("2026-12-12T20:12:00"));

    EXPECT_EQ(steam.refused[0], Hours({{0, 18}, {2, 19}, {0, 23}}));
    EXPECT_EQ(steam.refusedOn(0), 2);
    EXPECT_EQ(steam.refusedOn(1), 0);
    EXPECT_EQ(steam.refusedOn(2), 1);
    EXPECT_EQ(steam.refusedTotal(), 3);
    EXPECT_EQ(steam.refusedByHour(), Hours({{0, 18}, {2, 19}, {1, 20}, {0, 23}}));
}

TEST(UsageSpan, APoolOutSinceBeforeTheSpanPeaksAtItsStart)
{
    FixtureSpan fixture;
    // 2026-12-11 alone: nothing happened, two were out all day.
    const UsageSpan span = SummariseSpan(fixture.folder, QDate(2026, 12, 11), 1, fixture.clock.now);
    ASSERT_EQ(span.pools.size(), 1u);
    EXPECT_EQ(span.pools[0].peak, 2);
    EXPECT_EQ(span.pools[0].peakAt, At("2026-12-11T00:00:00"));
    EXPECT_EQ(span.recorded, std::vector<bool>{false});
}

TEST(UsageSpan, CsvHasARowPerPoolDayAndHour)
{
    FixtureSpan fixture;
    const UsageSpan span = SummariseSpan(fixture.folder, QDate(2026, 12, 12), 3, fixture.clock.now);
    const QByteArray csv = UsageSpanCsv(span, {{"Steam", 4}});
    const QList<QByteArray> lines = csv.split('\n');
    ASSERT_EQ(lines.size(), 1 + 2 * 3 * 24 + 1);   // header, rows, the empty text after the last line end
    EXPECT_EQ(lines[0], "\xEF\xBB\xBFpool,date,hour,in_use,size,refused\r");
    EXPECT_TRUE(lines.contains("Diablo2,2026-12-10,21,0,,1\r"));
    EXPECT_TRUE(lines.contains("Steam,2026-12-10,19,1,4,2\r"));
    EXPECT_TRUE(lines.contains("Steam,2026-12-12,20,3,4,1\r"));
    EXPECT_TRUE(lines.contains("Steam,2026-12-12,22,,4,0\r"));
}
