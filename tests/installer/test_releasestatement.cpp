/*
 * Tests the parser, formatter and update rules for the plain-text release statement, and the file
 * that records the highest installed release. Parsing is checked through a table of texts. Each
 * text differs from a valid statement in one field, and must either round-trip unchanged or fail
 * with a message containing a given fragment.
 */
#include "installer/ReleaseStatement.h"
#include "tests/support/TestSupport.h"

#include "common/PellixError.h"

#include <gtest/gtest.h>

namespace {

// Sixty-four lower-case hex digits, the shape of a SHA-256 digest; the cases show upper case or a
// shorter length is refused.
const QByteArray kDigest(64, 'a');

// With no arguments this yields the valid six-line statement; each case overrides only the field
// it tests.
QByteArray Statement(const QByteArray& release = "7", const QByteArray& size = "1234",
                     const QByteArray& digest = kDigest)
{
    // Every line, the last included, ends in a bare "\n"; the cases show that CR LF endings or a
    // missing final newline are refused.
    return "pellix-release 1\nsite kupa\nversion 1.0.0.2\nrelease " + release + "\nsha256 " + digest + "\nsize " + size
        + "\n";
}

TEST(ReleaseStatement, ParsesOnlyTheExactSixLines)
{
    // 9007199254740992 is 2^53, the largest release accepted, and one more is refused. The size
    // 1073741825 is one past 2^30, which the test names the archive limit. "too long" appends 1100
    // newlines, so the size check must fire before the line-count check.
    const struct {
        const char* what;
        QByteArray text;
        const char* error;   // nullptr: parses
    } cases[] = {
        {"as published", Statement(), nullptr},
        {"largest release", Statement("9007199254740992"), nullptr},
        {"release 0", Statement("0"), "release number"},
        {"release above 2^53", Statement("9007199254740993"), "release number"},
        {"release with a leading zero", Statement("07"), "release number"},
        {"release signed", Statement("+7"), "release number"},
        {"release not a number", Statement("7a"), "release number"},
        {"size 0", Statement("7", "0"), "size"},
        {"size above the archive limit", Statement("7", "1073741825"), "size"},
        {"digest upper case", Statement("7", "1234", QByteArray(64, 'A')), "sha256"},
        {"digest short", Statement("7", "1234", QByteArray(63, 'a')), "sha256"},
        {"no final line end", Statement().chopped(1), "line end"},
        {"CR LF line ends", Statement().replace("\n", "\r\n"), "format 1"},
        {"a line more", Statement() + "extra 1\n", "lines"},
        {"lines swapped", QByteArray(Statement()).replace("site kupa\nversion 1.0.0.2", "version 1.0.0.2\nsite kupa"),
         "is not \"site\""},
        {"format 2", QByteArray(Statement()).replace("pellix-release 1", "pellix-release 2"), "format 1"},
        {"site with a blank", QByteArray(Statement()).replace("site kupa", "site ku pa"), "site"},
        {"version with a slash", QByteArray(Statement()).replace("1.0.0.2", "../1"), "version"},
        {"empty", QByteArray(), "line end"},
        {"too long", Statement() + QByteArray(1100, '\n'), "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.error) {
            const ReleaseStatement s = ParseReleaseStatement(c.text);
            // Formatting the parsed result must give back the exact input bytes.
            EXPECT_EQ(FormatReleaseStatement(s), c.text);   // nothing is lost or re-read differently
            continue;
        }
        try {
            ParseReleaseStatement(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const PellixError& error) {
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.error))) << error.message().toStdString();
        }
    }
}

// The highest installed release counts as 0 when no record exists, so any valid release counts as
// newer than it.
TEST(ReleaseStatement, OnlyAHigherReleaseThanTheHighestInstalledMovesForward)
{
    const struct {
        quint64 offered, highest;
        ReleaseVerdict verdict;
    } cases[] = {
        {1, 0, ReleaseVerdict::Newer},   // a room installed by hand has no record
        {8, 7, ReleaseVerdict::Newer},
        {7, 7, ReleaseVerdict::AlreadyInstalled},
        {6, 7, ReleaseVerdict::Older},
        {1, MaxReleaseNumber, ReleaseVerdict::Older},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JudgeRelease(c.offered, c.highest), c.verdict) << c.offered << " over " << c.highest;
}

// A missing record reads as 0. A written record is the number plus "\n", and a path with a
// trailing slash still finds it.
TEST(ReleaseStatement, TheHighestInstalledReleaseIsKeptBesideTheExecutable)
{
    TempFolder room;
    EXPECT_EQ(ReadInstalledRelease(room.path()), 0u);
    RecordInstalledRelease(room.path(), 42);
    EXPECT_EQ(room.read(ReleaseRecordFileName), "42\n");
    EXPECT_EQ(ReadInstalledRelease(room.path() + "/"), 42u);
    // A damaged record stops updates instead of letting any release in again.
    for (const QByteArray damaged : {QByteArray("forty"), QByteArray("-1"), QByteArray(40, '9')}) {
        room.write(ReleaseRecordFileName, damaged);
        EXPECT_THROW(ReadInstalledRelease(room.path()), PellixError) << damaged.constData();
    }
}

} // namespace
