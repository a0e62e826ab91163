/*
 * Parameterized tests build an archive in memory from a list of entry names, each holding the byte
 * "x", then run PlanInstall on it with "Pellix" as the executable name. A case either names a
 * fragment that the PellixError message must contain, or gives the relative paths expected in
 * plan.entries and plan.leftOut, both compared in order.
 */
#include "installer/InstallPlan.h"
#include "tests/installer/ZipBuilder.h"
#include "tests/support/TestSupport.h"

#include "common/PellixError.h"
#include "common/ZipReader.h"

#include <gtest/gtest.h>

namespace {

struct PlanCase {
    const char* name;
    std::vector<const char*> entries;
    const char* error;                  // nullptr: the plan is accepted
    std::vector<const char*> planned;   // relative paths, when accepted
    // Paths the plan skips, as they appear after normalising: "./history//y.jsonl" is expected as
    // "history/y.jsonl", and the folder entry "history/" as "history".
    std::vector<const char*> leftOut;
};

// Lets gtest print a failing case by its name rather than as raw struct bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class InstallPlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(InstallPlanTest, ChecksTheArchiveBeforeAnythingChanges)
{
    const PlanCase& c = GetParam();
    ZipContent content;
    for (const char* name : c.entries)
        content.emplace_back(QString::fromUtf8(name), QByteArray("x"));
    const ZipReader archive(MakeZip(content));
    if (c.error) {
        try {
            PlanInstall(archive, QStringLiteral("Pellix"));
            // Reached only when PlanInstall returned instead of throwing.
            FAIL() << "accepted";
        } catch (const PellixError& error) {
            // Only a fragment of the message is matched, so the wording around it can change
            // without breaking the test.
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.error))) << error.message().toStdString();
        }
        return;
    }
    const InstallPlan plan = PlanInstall(archive, QStringLiteral("Pellix"));
    QStringList planned, expected, leftOut;
    for (const PlannedEntry& e : plan.entries)
        planned.append(e.relativePath);
    for (const char* p : c.planned)
        expected.append(QString::fromUtf8(p));
    for (const char* p : c.leftOut)
        leftOut.append(QString::fromUtf8(p));
    EXPECT_EQ(planned, expected);
    EXPECT_EQ(plan.leftOut, leftOut);
}

// The lambda at the end turns each case name into the test name, so names must be unique and valid
// identifiers. The history case shows that only top-level logs are left out ("docs/pellix.log"
// stays planned), and that "History/x" and "PELLIX.LOG" are left out despite their case, while
// "pellix" does not count as the executable.
INSTANTIATE_TEST_SUITE_P(Cases, InstallPlanTest, ::testing::Values(
    PlanCase{"executable_only", {"Pellix"}, nullptr, {"Pellix"}, {}},
    PlanCase{"with_folders", {"docs/", "docs/notes.txt", "Pellix"}, nullptr, {"docs", "docs/notes.txt", "Pellix"}, {}},
    PlanCase{"room_files_left_out", {"Pellix", "List.ini", "CDSET.INI", "game.json"}, nullptr, {"Pellix"},
             {"List.ini", "CDSET.INI", "game.json"}},
    PlanCase{"history_and_logs_left_out",
             {"Pellix", "history/", "history/2026-12-12.jsonl", "History/x", "pellix.log", "pellix.log.3", "PELLIX.LOG",
              ".pellix-install", "docs/pellix.log", "./history//y.jsonl", "./pellix.log.2"},
             nullptr, {"Pellix", "docs/pellix.log"},
             {"history", "history/2026-12-12.jsonl", "History/x", "pellix.log", "pellix.log.3", "PELLIX.LOG",
              ".pellix-install", "history/y.jsonl", "pellix.log.2"}},
    PlanCase{"no_executable", {"readme.txt"}, "Archive does not hold Pellix", {}, {}},
    PlanCase{"executable_only_in_a_folder", {"bin/Pellix"}, "Archive does not hold Pellix", {}, {}},
    PlanCase{"executable_other_case", {"pellix"}, "Archive does not hold Pellix", {}, {}},
    PlanCase{"executable_as_folder", {"Pellix/"}, "Archive does not hold Pellix", {}, {}},
    PlanCase{"climbs_out", {"Pellix", "../evil"}, "Unsafe entry name", {}, {}},
    PlanCase{"climbs_out_inside", {"Pellix", "docs/../../evil"}, "Unsafe entry name", {}, {}},
    PlanCase{"absolute", {"Pellix", "/etc/evil"}, "Unsafe entry name", {}, {}},
    PlanCase{"backslash_climb", {"Pellix", "..\\evil"}, "Unsafe entry name", {}, {}},
    PlanCase{"twice", {"Pellix", "Pellix"}, "Entry appears twice", {}, {}},
    PlanCase{"installer_work_folder", {"Pellix", ".cdup-backup/Pellix"}, "Reserved entry name", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
