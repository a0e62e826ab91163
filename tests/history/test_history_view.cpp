#include "history/HistoryView.h"
#include "tests/history/HistoryTestSupport.h"

#include <gtest/gtest.h>

namespace {

HistoryRecord Record(const char* time, const char* action, const char* reason, const char* ip, const char* pool,
                     const char* item, const char* room = "")
{
    return {At(QStringLiteral("2026-12-12T") + time), action, reason, ip, pool, item, room};
}

const std::vector<HistoryRecord> Day = {
    Record("10:00:00.000", "lease", "request", "192.168.0.2", "Steam", "a"),
    Record("10:00:00.000", "lease", "request", "192.168.0.21", "Diablo2", "b"),
    Record("11:00:00.000", "release", "client_release", "192.168.0.21", "Diablo2", "b"),
    Record("12:00:00.000", "release", "alive_silence", "192.168.0.2", "Steam", "a"),
    Record("12:30:00.000", "lease", "request", "10.0.0.5", "Steam", "c"),
};

struct FilterCase {
    const char* name;
    HistoryFilter filter;
    std::vector<int> rows;   // indexes into Day, as shown (newest first)
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterCases : public testing::TestWithParam<FilterCase> {};

} // namespace

TEST_P(FilterCases, ShowTheMatchingRowsNewestFirst)
{
    std::vector<HistoryRecord> expected;
    for (int i : GetParam().rows)
        expected.push_back(Day[size_t(i)]);
    EXPECT_EQ(FilteredNewestFirst(Day, GetParam().filter), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FilterCases, testing::Values(
    // Two records of one instant: the one written last comes first.
    FilterCase{"none", {}, {4, 3, 2, 1, 0}},
    FilterCase{"game", {"Steam", "", ""}, {4, 3, 0}},
    FilterCase{"game_letter_case_counts", {"steam", "", ""}, {}},
    FilterCase{"whole_address_is_one_pc", {"", "192.168.0.2", ""}, {3, 0}},
    FilterCase{"whole_address_with_blanks", {"", " 192.168.0.21 ", ""}, {2, 1}},
    FilterCase{"part_of_an_address", {"", "168.0.2", ""}, {3, 2, 1, 0}},
    FilterCase{"reason", {"", "", "request"}, {4, 1, 0}},
    FilterCase{"all_three", {"Steam", "192.168.0.2", "alive_silence"}, {3}}));

TEST(HistoryCsv, QuotesWhatNeedsItAndDisarmsFormulas)
{
    const QByteArray csv = HistoryCsv({
        Record("10:00:00.120", "lease", "request", "192.168.0.2", "Steam \"gta5\", x", "pc**********01 #7833"),
        Record("10:00:01.000", "release", "operator", "192.168.0.2", "=HYPERLINK(\"x\")", "-1", "강남점"),
    });
    EXPECT_EQ(csv, QByteArray("\xEF\xBB\xBF")
                       + QStringLiteral("time,action,reason,pc,pool,item,room\r\n"
                                        "2026-12-12 10:00:00.120,lease,request,192.168.0.2,\"Steam \"\"gta5\"\", x\",pc**********01 #7833,\r\n"
                                        "2026-12-12 10:00:01.000,release,operator,192.168.0.2,\"'=HYPERLINK(\"\"x\"\")\",'-1,강남점\r\n")
                             .toUtf8());
}

TEST(HistoryCsv, NoRowsIsTheHeaderAlone)
{
    EXPECT_EQ(HistoryCsv({}), QByteArray("\xEF\xBB\xBF" "time,action,reason,pc,pool,item,room\r\n"));
}
