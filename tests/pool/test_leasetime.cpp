#include "common/PellixError.h"
#include "pool/LeaseTime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(LeaseTime, WritesYearMonthDayAnd24HourTime)
{
    EXPECT_EQ(FormatLeaseTime(QDateTime(QDate(2024, 4, 6), QTime(15, 4, 5))), "2024-04-06 15:04:05");
    EXPECT_EQ(FormatLeaseTime(QDateTime(QDate(2024, 12, 31), QTime(0, 0, 9))), "2024-12-31 00:00:09");
}

TEST(LeaseTime, ReadsTheCurrentAndTheOlderKoreanForms)
{
    const struct {
        QString stamp;
        QTime time;
    } cases[] = {
        {"2024-04-06 15:04:05", QTime(15, 4, 5)},
        {"2024-04-06 00:00:00", QTime(0, 0, 0)},
        {"2024-04-06 오후 3:04:05", QTime(15, 4, 5)},
        {"2024-04-06 오전 9:04:05", QTime(9, 4, 5)},
        {"2024-04-06 오전 12:30:00", QTime(0, 30, 0)},
        {"2024-04-06 오후 12:30:00", QTime(12, 30, 0)},
        {"2024-04-06 오후 11:59:59", QTime(23, 59, 59)},
        {"2024-04-06 AM 10:00:01", QTime(10, 0, 1)},
        {"2024-04-06 PM 1:00:00", QTime(13, 0, 0)},
        {"2024-04-06 AM 12:00:00", QTime(0, 0, 0)},
    };
    for (const auto& c : cases) {
        const auto parsed = TryParseLeaseTime(c.stamp);
        ASSERT_TRUE(parsed.has_value()) << c.stamp.toStdString();
        EXPECT_EQ(*parsed, QDateTime(QDate(2024, 4, 6), c.time)) << c.stamp.toStdString();
    }
}

TEST(LeaseTime, RejectsEverythingElseWithTheConversionError)
{
    const QString bad[] = {
        "", "2024-04-06", "garbage", "2024/04/06 15:04:05", "2024-4-6 15:04:05",
        "2024-13-01 10:00:00", "2024-02-30 10:00:00", "2024-04-06 24:00:00", "2024-04-06 15:60:00",
        "2024-04-06 5:04:05", "2024-04-06 오후 13:00:00", "2024-04-06 오전 0:10:00", "2024-04-06 pm 1:00:00",
        "2024-04-06 15:04:05 ", " 2024-04-06 15:04:05", "2024-04-06 15:04",
    };
    for (const QString& stamp : bad) {
        EXPECT_FALSE(TryParseLeaseTime(stamp).has_value()) << stamp.toStdString();
        try {
            ParseLeaseTime(stamp);
            ADD_FAILURE() << "no error for " << stamp.toStdString();
        } catch (const PellixError& e) {
            EXPECT_EQ(e.message(), "'" + stamp + "' is not a valid date and time");
        }
    }
}

TEST(LeaseTime, AgeIsWholeHoursByDistance)
{
    const QDateTime now(QDate(2024, 4, 7), QTime(12, 0, 0));
    const struct {
        qint64 secondsBefore;
        qint64 hours;
    } cases[] = {
        {0, 0}, {3599, 0}, {3600, 1}, {12 * 3600 + 59 * 60, 12}, {13 * 3600, 13},
        {-14 * 3600, 14}, {-(3600 - 1), 0}, {48 * 3600 + 1, 48},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeaseAgeHours(now.addSecs(-c.secondsBefore), now), c.hours) << c.secondsBefore;
}
