/*
 * Tests SetupFile: what its three getters return for missing, empty, odd and overflowing values,
 * and how save writes random_key, check_use_timeout and timeout_hour. When the hour does not
 * parse, save throws a PellixError with a fixed message but still keeps the two new flags and the
 * old hour.
 */
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "settings/SetupFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(SetupFile, GettersWithMissingEmptyAndOddValues)
{
    // Going by the unset cases, the defaults are random key order on, lease time-out check off,
    // and 12 hours.
    struct Case { const char* content; bool random; bool timeout; int hours; };
    // The expected values show that a numeric flag is true unless it is 0, so 2 and -1 read as
    // true, while a word like "yes" or "on" falls back to the default. A hex hour such as 0x10
    // reads as 16, a negative hour is kept, and an hour too large for an int gives 12.
    const Case cases[] = {
        {nullptr, true, false, 12},                                   // no file
        {"", true, false, 12},                                        // empty file
        {"[other]\nrandom_key=0\n", true, false, 12},                 // other section
        {"[setup]\nrandom_key=0\ncheck_use_timeout=1\ntimeout_hour=24\n", false, true, 24},
        {"[SETUP]\nRANDOM_KEY=0\n", false, false, 12},                // names ignore case
        {"[setup]\nrandom_key=\ncheck_use_timeout=\ntimeout_hour=\n", true, false, 12},
        {"[setup]\nrandom_key=yes\ncheck_use_timeout=on\ntimeout_hour=ten\n", true, false, 12},
        {"[setup]\nrandom_key=2\ncheck_use_timeout=-1\ntimeout_hour=-5\n", true, true, -5},
        {"[setup]\ntimeout_hour=0x10\n", true, false, 16},
        {"[setup]\ntimeout_hour=99999999999\n", true, false, 12},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        if (c.content)
            dir.write("cdset.ini", c.content);
        const SetupFile setup(dir.file("cdset.ini"));
        const char* label = c.content ? c.content : "(no file)";
        EXPECT_EQ(setup.randomKeyOrder(), c.random) << label;
        EXPECT_EQ(setup.checksLeaseTimeOut(), c.timeout) << label;
        EXPECT_EQ(setup.timeOutHours(), c.hours) << label;
    }
}

TEST(SetupFile, SaveWritesTheThreeEntriesInOrder)
{
    TempFolder dir;
    const SetupFile setup(dir.file("cdset.ini"));
    setup.save(true, true, "24");
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=1\r\ncheck_use_timeout=1\r\ntimeout_hour=24\r\n");
    // The leading zero is not kept: "012" is written as 12.
    setup.save(false, false, "012");
    EXPECT_EQ(dir.read("cdset.ini"), "[setup]\r\nrandom_key=0\r\ncheck_use_timeout=0\r\ntimeout_hour=12\r\n");
    // Zero is an accepted hour and is read back as 0, not replaced by the default.
    setup.save(false, false, "0");
    EXPECT_EQ(setup.timeOutHours(), 0);
}

TEST(SetupFile, BadHourKeepsTheOldHourButSavesTheFlags)
{
    // Each of these hours is rejected: an empty text, 2147483648 (one more than the largest 32-bit
    // int), and a longer number.
    for (const char* bad : {"", "2147483648", "99999999999"}) {
        TempFolder dir;
        const SetupFile setup(dir.file("cdset.ini"));
        setup.save(true, false, "7");
        try {
            setup.save(false, true, bad);
            ADD_FAILURE() << "must fail for '" << bad << "'";
        } catch (const PellixError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("'%1' is not a valid integer value").arg(bad));
        }
        // These values come from the failing save: its flags are kept, while the hour stays at the
        // 7 from the earlier save.
        EXPECT_FALSE(setup.randomKeyOrder());
        EXPECT_TRUE(setup.checksLeaseTimeOut());
        EXPECT_EQ(setup.timeOutHours(), 7);
    }
}
