/*
 * Simulates a power cut at chosen points of a release swap and checks that RecoverInterruptedSwap,
 * run on the next start, restores the old release exactly. Each test starts from three old files
 * with set modes. A staging folder holds a new version of all four release files, and FileSwap
 * applies them with a step hook that throws PowerCut at a chosen count. Recovery must leave only
 * the old files with their old bytes and modes, and then find nothing more to do. A second suite
 * writes malformed journals and checks that recovery throws without moving any file.
 */
#include "installer/FileOps.h"
#include "installer/FileSwap.h"
#include "installer/InstallPlan.h"
#include "installer/StagingFolder.h"
#include "installer/SwapJournal.h"
#include "installer/SwapRecovery.h"
#include "tests/support/TestSupport.h"

#include "common/PellixError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A power cut, as far as the folder is concerned: the work stops there.
struct PowerCut {};

// The old release: two executables and a module; the new one replaces all
// three and adds a file in a folder of its own.
struct ReleaseFile {
    const char* name;
    mode_t mode;
    bool inOld;
};
const ReleaseFile releaseFiles[] = {
    {"Pellix", 0755, true}, {"libpellix-window.so", 0644, true}, {"cdup", 0755, true}, {"doc/NEWS", 0644, false}};

// For example, content("cdup", "old") gives "old release of cdup\n", so each file's bytes show
// both its name and its release.
QByteArray content(const char* name, const char* release)
{
    return QByteArray(release) + " release of " + name + "\n";
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A missing file reads as "(missing)", so the comparison fails with a readable value instead
    // of an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

class ReleaseFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        for (const ReleaseFile& file : releaseFiles)
            if (file.inOld)
                WriteNewFile(path(file.name), content(file.name, "old"), file.mode);
    }

    QString path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }

    // Only the old release, whole and runnable, and nothing of the swap.
    void expectOldReleaseOnly() const
    {
        for (const ReleaseFile& file : releaseFiles) {
            if (!file.inOld) {
                EXPECT_FALSE(QFile::exists(path(file.name))) << file.name;
                continue;
            }
            EXPECT_EQ(readAll(path(file.name)), content(file.name, "old")) << file.name;
            EXPECT_EQ(FileMode(path(file.name)), std::optional<mode_t>(file.mode)) << file.name;
        }
        // Hidden entries are listed too, so a journal or any other leftover of the swap would make
        // the comparison fail.
        QStringList left = QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        left.sort();
        EXPECT_EQ(left, (QStringList{"Pellix", "cdup", "libpellix-window.so"}));
    }

    QTemporaryDir dir_;
};

struct CutCase {
    const char* name;
    int applySteps;      // steps of the swap (journal, renames) done before the cut; -1: it ends
    int rollbackSteps;   // the same for its rollback; -1: none
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SwapRecoveryTest : public ReleaseFolderTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SwapRecoveryTest, NextStartPutsTheOldReleaseBackWhole)
{
    const CutCase& c = GetParam();
    {
        StagingFolder staging(dir_.path());
        InstallPlan plan;
        for (const ReleaseFile& file : releaseFiles) {
            // For "doc/NEWS" this yields the parent folder "doc", created before the file is
            // written.
            MakeFolders(staging.file(QLatin1String(file.name)).section(QLatin1Char('/'), 0, -2));
            WriteNewFile(staging.file(QLatin1String(file.name)), content(file.name, "new"), file.mode);
            plan.entries.push_back({nullptr, QLatin1String(file.name), false});
        }
        FileSwap swap(dir_.path());
        int steps = 0;
        int cutAt = c.applySteps;
        // The lambda reads steps and cutAt by reference, so resetting them below re-arms the cut
        // for the rollback.
        swap.setAfterStep([&] {
            if (++steps == cutAt)
                throw PowerCut{};
        });
        try {
            swap.apply(staging, plan);
            // If apply finished, the case must be one that cuts only the rollback; a later FAIL
            // reports a rollback that ran to its end.
            ASSERT_EQ(c.applySteps, -1);
            steps = 0;
            cutAt = c.rollbackSteps;
            swap.rollback();
            FAIL() << "the rollback was not cut";
        } catch (const PowerCut&) {
        }
        // The staging folder outlives a power cut: the recovery runs while it is there.
        ASSERT_TRUE(QFile::exists(path(QLatin1String(SwapJournalFileName))));

        // Exactly one interrupted swap must be reported as handled.
        const QStringList done = RecoverInterruptedSwap(dir_.path());

        EXPECT_EQ(done.size(), 1);
        expectOldReleaseOnly();
    }
    // This runs after the staging folder and swap have gone out of scope; a second recovery must
    // find no journal and report nothing.
    EXPECT_TRUE(RecoverInterruptedSwap(dir_.path()).isEmpty());   // nothing left to do
}

INSTANTIATE_TEST_SUITE_P(Cases, SwapRecoveryTest, ::testing::Values(
    CutCase{"AfterTheJournal", 1, -1},
    CutCase{"AfterTheFirstRename", 2, -1},
    CutCase{"AfterTheLastRename", 5, -1},
    CutCase{"DuringTheRollback", -1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadJournalCase {
    const char* name;
    QByteArray text;
};

void PrintTo(const BadJournalCase& c, std::ostream* os) { *os << c.name; }

class BadSwapJournalTest : public ReleaseFolderTest, public ::testing::WithParamInterface<BadJournalCase> {};

TEST_P(BadSwapJournalTest, IsRefusedAndNothingMoves)
{
    const BadJournalCase& c = GetParam();
    // The journals below name "kept" as an old copy, so this file must survive a refused recovery
    // untouched.
    WriteNewFile(path("kept"), "kept\n", 0644);
    WriteNewFile(path(QLatin1String(SwapJournalFileName)), c.text, 0600);

    EXPECT_THROW(RecoverInterruptedSwap(dir_.path()), PellixError);

    EXPECT_EQ(readAll(path("Pellix")), content("Pellix", "old"));
    EXPECT_EQ(readAll(path("kept")), "kept\n");
    EXPECT_TRUE(QFile::exists(path(QLatin1String(SwapJournalFileName))));
}

// Each journal breaks one rule: it lacks its "end" line, names an old copy outside the folder,
// names an absolute target written with percent-encoded slashes, or uses an unknown line kind.
INSTANTIATE_TEST_SUITE_P(Cases, BadSwapJournalTest, ::testing::Values(
    BadJournalCase{"WithoutItsEnd", "pellix-swap 1\nfile\tPellix\tkept\tx\n"},
    BadJournalCase{"OldCopyOutsideTheFolder", "pellix-swap 1\nfile\tPellix\t../../etc/passwd\tx\nend\n"},
    BadJournalCase{"TargetAbsolute", "pellix-swap 1\nfile\t%2Fetc%2Fhostname\t-\tx\nend\n"},
    BadJournalCase{"UnknownLine", "pellix-swap 1\nlink\tPellix\tkept\nend\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
