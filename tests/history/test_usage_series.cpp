#include "history/HistoryAppender.h"
#include "history/HistoryFiles.h"
#include "history/UsageSeries.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

constexpr auto L = LeaseAction::Lease;
constexpr auto R = LeaseAction::Release;
constexpr auto Req = LeaseReason::Request;

// A fixture day, 2026-12-12, written through the appender as the server
// writes it, with the day before it.
struct FixtureDay {
    TempFolder dir;
    FakeClock clock;
    QString folder = dir.file("history");

    FixtureDay()
    {
        UseKoreanTime();
        clock.now = At("2026-12-12T23:59:00");
        HistoryAppender appender(folder, clock, [] { return 0; });
        appender.append({
            // The evening before: s1 is still out at midnight, s2 came back.
            Event("2026-12-11T21:00:00.000", L, Req, "192.168.0.21", "Steam", "s1"),
            Event("2026-12-11T21:30:00.000", L, Req, "192.168.0.22", "Steam", "s2"),
            Event("2026-12-11T23:00:00.000", R, LeaseReason::AliveSilence, "192.168.0.22", "Steam", "s2"),
            // The day.
            Event("2026-12-12T10:00:00.000", L, Req, "192.168.0.23", "Steam", "s3"),
            Event("2026-12-12T12:00:00.000", R, LeaseReason::ClientRelease, "192.168.0.21", "Steam", "s1"),
            // A release the history never saw begin (a lease older than the history).
            Event("2026-12-12T12:30:00.000", R, LeaseReason::Operator, "192.168.0.30", "Steam", "old"),
            // A pair: two pools at one instant.
            Event("2026-12-12T19:00:00.000", L, Req, "192.168.0.24", "Diablo2", "KX7R-9PQ2-M4WN-T8ZC"),
            Event("2026-12-12T19:00:00.000", L, Req, "192.168.0.24", "Diablo2_Exp", "W5TN-8XMC-4GBP-7HRL"),
            // The evening peak: two at the same instant make one step.
            Event("2026-12-12T19:42:00.000", L, Req, "192.168.0.25", "Steam", "s4"),
            Event("2026-12-12T19:42:00.000", L, Req, "192.168.0.26", "Steam", "s5"),
            Event("2026-12-12T19:43:00.000", L, Req, "192.168.0.26", "Steam", "s5"),   // seen twice: counts once
            Event("2026-12-12T20:00:00.000", R, LeaseReason::Relet, "192.168.0.25", "Steam", "s4"),
            Event("2026-12-12T22:00:00.000", R, LeaseReason::TimeOut, "192.168.0.24", "Diablo2", "KX7R-9PQ2-M4WN-T8ZC"),
        });
    }
};

UsageStep Step(const char* at, int inUse)
{
    return {At(QStringLiteral("2026-12-12T") + at), inUse};
}

} // namespace

TEST(UsageSeries, CountsThroughTheDayFromTheLeasesOpenAtItsStart)
{
    FixtureDay fixture;
    const QDate day(2026, 12, 12);
    const OpenLeases open = OpenLeasesBefore(fixture.folder, day);
    EXPECT_EQ(open.value("Steam").size(), 1);   // s1

    const auto usage = UsageThroughDay(open, ReadHistoryDay(fixture.folder, day).records, day);
    ASSERT_EQ(usage.size(), 3u);
    EXPECT_EQ(usage[0].pool, "Diablo2");
    EXPECT_EQ(usage[0].steps, (std::vector<UsageStep>{Step("00:00:00", 0), Step("19:00:00", 1), Step("22:00:00", 0)}));
    EXPECT_EQ(usage[0].peak, 1);
    EXPECT_EQ(usage[0].peakAt, At("2026-12-12T19:00:00"));

    EXPECT_EQ(usage[1].pool, "Diablo2_Exp");
    EXPECT_EQ(usage[1].steps, (std::vector<UsageStep>{Step("00:00:00", 0), Step("19:00:00", 1)}));

    EXPECT_EQ(usage[2].pool, "Steam");
    EXPECT_EQ(usage[2].steps, (std::vector<UsageStep>{Step("00:00:00", 1), Step("10:00:00", 2), Step("12:00:00", 1),
                                                      Step("19:42:00", 3), Step("20:00:00", 2)}));
    EXPECT_EQ(usage[2].peak, 3);
    EXPECT_EQ(usage[2].peakAt, At("2026-12-12T19:42:00"));
}

TEST(UsageSeries, ADayWithoutRecordsShowsThePoolsStillLeased)
{
    FixtureDay fixture;
    const QDate next(2026, 12, 13);
    const auto usage = UsageThroughDay(OpenLeasesBefore(fixture.folder, next), {}, next);
    ASSERT_EQ(usage.size(), 2u);   // Diablo2 ended the day with nothing out
    EXPECT_EQ(usage[0].pool, "Diablo2_Exp");
    EXPECT_EQ(usage[1].pool, "Steam");
    EXPECT_EQ(usage[1].steps, (std::vector<UsageStep>{{At("2026-12-13T00:00:00"), 2}}));
    EXPECT_EQ(usage[1].peak, 2);
}

TEST(UsageSeries, RoomsKeepTheirLeasesApart)
{
    // Two rooms of a shared pool may hold leases with the same masked text.
    UseKoreanTime();
    const QDate day(2026, 12, 12);
    const auto usage = UsageThroughDay({}, {RecordOf(Event("2026-12-12T10:00:00.000", L, Req, "10.0.0.1", "Steam", "s1", "gangnam")),
                                            RecordOf(Event("2026-12-12T10:01:00.000", L, Req, "10.0.0.1", "Steam", "s1", "hongdae")),
                                            RecordOf(Event("2026-12-12T10:02:00.000", R, Req, "10.0.0.1", "Steam", "s1", "gangnam"))},
                                       day);
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0].peak, 2);
    EXPECT_EQ(usage[0].steps.back().inUse, 1);
}
