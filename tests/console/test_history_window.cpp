// The history window off screen: filters, day choice, live lines, CSV
// export and the usage chart, on history files written as the server
// writes them.
#include "console/HistoryWindow.h"
#include "console/UsageChart.h"
#include "console/WeekChart.h"
#include "history/HistoryAppender.h"
#include "history/HistoryFiles.h"
#include "history/HistorySettings.h"
#include "tests/console/ConsoleHarness.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

constexpr auto L = LeaseAction::Lease;
constexpr auto R = LeaseAction::Release;

// Builds one event; the time must parse as Qt::ISODateWithMs, so every time below carries ".000",
// and one that fails to parse gives an invalid QDateTime rather than an error.
LeaseEvent Ev(const char* at, LeaseAction action, LeaseReason reason, const char* ip, const char* pool, const char* plain)
{
    LeaseEvent e;
    e.time = QDateTime::fromString(QString::fromLatin1(at), Qt::ISODateWithMs);
    e.action = action;
    e.reason = reason;
    e.ip = ip;
    e.pool = pool;
    e.plain = plain;
    return e;
}

// Members are built in declaration order, so appFirst runs TestApp() before any Qt object below
// and folder is derived only after dir exists; window, declared last, is destroyed first, before
// the sizes and messages its callbacks reach through this.
struct HistoryWindowHarness {
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    TempFolder dir;
    FakeClock clock;
    QString folder = dir.file("history");
    // Pool sizes the window asks for through its size callback; a pool missing here gets
    // std::nullopt.
    QHash<QString, int> sizes = {{"Steam", 2}, {"Diablo2", 5}};
    QStringList messages;
    QString chosenPath;
    std::unique_ptr<HistoryWindow> window;

    HistoryWindowHarness()
    {
        // The six events below are written with the clock at 23:00 on the 12th: one on the 11th
        // and five on the 12th, which is why the count label's day total is 5.
        clock.now = QDateTime(QDate(2026, 12, 12), QTime(23, 0));
        write({Ev("2026-12-11T20:00:00.000", L, LeaseReason::Request, "192.168.0.21", "Steam", "steam01"),
               Ev("2026-12-12T10:00:00.000", L, LeaseReason::Request, "192.168.0.2", "Steam", "steam02"),
               Ev("2026-12-12T10:00:00.000", L, LeaseReason::Request, "192.168.0.22", "Diablo2", "KX7R-9PQ2-M4WN-T8ZC"),
               Ev("2026-12-12T11:00:00.000", R, LeaseReason::ClientRelease, "192.168.0.22", "Diablo2", "KX7R-9PQ2-M4WN-T8ZC"),
               Ev("2026-12-12T19:42:00.000", L, LeaseReason::Request, "192.168.0.23", "Steam", "steam03"),
               Ev("2026-12-12T21:00:00.000", R, LeaseReason::AliveSilence, "192.168.0.2", "Steam", "steam02")});
        // The callback reads sizes at each call through the captured this, so it sees the hash as
        // it is at that moment.
        HistoryWindow::Sources sources{folder, dir.file("cdset.ini"), [this](const QString& pool) -> std::optional<int> {
                                           if (!sizes.contains(pool))
                                               return std::nullopt;
                                           return sizes.value(pool);
                                       }};
        window = std::make_unique<HistoryWindow>(std::move(sources), clock);
        // An empty chosenPath is what the window gets from a cancelled save dialog, as the export
        // test relies on.
        window->setMessageSink([this](const QString& m) { messages << m; });
        window->setSavePathChooser([this](const QString&) { return chosenPath; });
        window->show();
        QApplication::processEvents();
    }

    void write(const LeaseEvents& events)
    {
        // Writes into the folder the window reads, with the harness clock; the tests follow each
        // write with dayWritten or reload before they read rows.
        HistoryAppender(folder, clock, [] { return 0; }).append(events);
    }

    // "HH:mm:ss|action|reason|pc|game" of each row shown.
    QStringList rows() const
    {
        QStringList out;
        QTreeWidget* view = window->historyList;
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = view->topLevelItem(i);
            out << QStringList{item->text(0), item->text(1), item->text(2), item->text(3), item->text(4)}.join('|');
        }
        return out;
    }

    void choose(QComboBox* box, const QVariant& data)
    {
        // findData gives -1 when no item holds data; the ASSERT then returns from this helper
        // only, so the failure is recorded but the calling test goes on with the box unchanged.
        const int index = box->findData(data);
        ASSERT_GE(index, 0) << data.toString().toStdString();
        box->setCurrentIndex(index);
    }
};

struct WindowFilterCase {
    const char* name;
    const char* game;     // "" every game
    const char* pc;       // typed into the PC box
    const char* reason;   // "" every reason
    QStringList rows;
};

void PrintTo(const WindowFilterCase& c, std::ostream* os) { *os << c.name; }

class HistoryWindowFilters : public testing::TestWithParam<WindowFilterCase> {};

} // namespace

// Game, typed PC text and reason all apply at once; the label counts the rows shown against the
// day's five events, e.g. 2 of 5 in the game case.
TEST_P(HistoryWindowFilters, ShowTheChosenDaysMatchingEventsNewestFirst)
{
    HistoryWindowHarness h;
    const WindowFilterCase& c = GetParam();
    h.choose(h.window->gameCombo, QString::fromUtf8(c.game));
    QTest::keyClicks(h.window->pcEdit, QString::fromUtf8(c.pc));
    h.choose(h.window->reasonCombo, QString::fromUtf8(c.reason));
    EXPECT_EQ(h.rows(), c.rows);
    EXPECT_EQ(h.window->countLabel->text(), QStringLiteral("%1건 표시 · 이 날 전체 5건").arg(c.rows.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryWindowFilters, testing::Values(
    WindowFilterCase{"every_event", "", "", "",
                     {"21:00:00|반납|응답 없음|192.168.0.2|Steam", "19:42:00|대여|요청|192.168.0.23|Steam",
                      "11:00:00|반납|PC 반납|192.168.0.22|Diablo2", "10:00:00|대여|요청|192.168.0.22|Diablo2",
                      "10:00:00|대여|요청|192.168.0.2|Steam"}},
    WindowFilterCase{"game", "Diablo2", "", "",
                     {"11:00:00|반납|PC 반납|192.168.0.22|Diablo2", "10:00:00|대여|요청|192.168.0.22|Diablo2"}},
    WindowFilterCase{"one_pc", "", "192.168.0.2", "",
                     {"21:00:00|반납|응답 없음|192.168.0.2|Steam", "10:00:00|대여|요청|192.168.0.2|Steam"}},
    WindowFilterCase{"reason", "", "", "request",
                     {"19:42:00|대여|요청|192.168.0.23|Steam", "10:00:00|대여|요청|192.168.0.22|Diablo2",
                      "10:00:00|대여|요청|192.168.0.2|Steam"}},
    WindowFilterCase{"all_three", "Steam", ".0.2", "request",
                     {"19:42:00|대여|요청|192.168.0.23|Steam", "10:00:00|대여|요청|192.168.0.2|Steam"}}));

// The day list has one entry per day written, newest first, and its text adds the weekday; the
// newest day is the current one.
TEST(HistoryWindow, DaysNewestFirstAndTheChosenDayIsShown)
{
    HistoryWindowHarness h;
    QStringList days;
    for (int i = 0; i < h.window->dayCombo->count(); ++i)
        days << h.window->dayCombo->itemData(i).toDate().toString(Qt::ISODate);
    EXPECT_EQ(days, (QStringList{"2026-12-12", "2026-12-11"}));
    EXPECT_EQ(h.window->dayCombo->currentText(), "2026-12-12 (토)");

    h.choose(h.window->dayCombo, QDate(2026, 12, 11));
    EXPECT_EQ(h.rows(), (QStringList{"20:00:00|대여|요청|192.168.0.21|Steam"}));
}

TEST(HistoryWindow, FollowsLinesWrittenForTheDayItShows)
{
    HistoryWindowHarness h;
    h.choose(h.window->gameCombo, QStringLiteral("Steam"));
    h.write({Ev("2026-12-12T22:00:00.000", L, LeaseReason::Request, "192.168.0.24", "Steam", "steam04")});
    // dayWritten for the day being shown re-reads it, so the new 22:00 line becomes row 0.
    h.window->dayWritten(QDate(2026, 12, 12));
    EXPECT_EQ(h.rows().value(0), "22:00:00|대여|요청|192.168.0.24|Steam");
    EXPECT_EQ(h.window->gameCombo->currentData().toString(), "Steam");   // the filter stays

    // A new day appears in the list without leaving the day shown.
    h.clock.now = QDateTime(QDate(2026, 12, 13), QTime(0, 5));
    h.write({Ev("2026-12-13T00:05:00.000", L, LeaseReason::Request, "192.168.0.25", "Steam", "steam05")});
    h.window->dayWritten(QDate(2026, 12, 13));
    EXPECT_EQ(h.window->dayCombo->itemData(0).toDate(), QDate(2026, 12, 13));
    EXPECT_EQ(h.window->dayCombo->currentData().toDate(), QDate(2026, 12, 12));
}

TEST(HistoryWindow, ExportWritesTheFilteredRowsAsCsv)
{
    HistoryWindowHarness h;
    h.choose(h.window->gameCombo, QStringLiteral("Diablo2"));
    h.chosenPath = h.dir.file("export.csv");
    QTest::mouseClick(h.window->exportButton, Qt::LeftButton);
    // Only the two Diablo2 rows, newest first, after a UTF-8 byte order mark and a header, each
    // line ending in CRLF; unlike the view, the time has a date and milliseconds, action and
    // reason are codes, the item has starred middle characters instead of the key given to Ev, and
    // room is empty.
    EXPECT_EQ(h.dir.read("export.csv"),
              QByteArray("\xEF\xBB\xBF" "time,action,reason,pc,pool,item,room\r\n"
                         "2026-12-12 11:00:00.000,release,client_release,192.168.0.22,Diablo2,KX7*-****-****-*8ZC #8d0f,\r\n"
                         "2026-12-12 10:00:00.000,lease,request,192.168.0.22,Diablo2,KX7*-****-****-*8ZC #8d0f,\r\n"));
    EXPECT_TRUE(h.messages.isEmpty());
    EXPECT_TRUE(h.window->countLabel->text().endsWith(h.dir.file("export.csv") + "에 저장 하였습니다"));
}

TEST(HistoryWindow, ExportThatCannotBeWrittenSaysSoAndLeavesNothingHalfWritten)
{
    HistoryWindowHarness h;
    // A path inside a folder that doesn't exist makes the write fail; the sink gets one message
    // naming the path, and no file is left behind.
    h.chosenPath = h.dir.file("no such folder/export.csv");
    h.window->exportRows();
    EXPECT_EQ(h.messages, (QStringList{"Unable to write to " + h.chosenPath}));
    EXPECT_FALSE(QFile::exists(h.chosenPath));

    // Cancelling the dialog writes nothing and says nothing.
    h.messages.clear();
    h.chosenPath.clear();
    h.window->exportRows();
    EXPECT_TRUE(h.messages.isEmpty());
}

TEST(HistoryWindow, UsageTabChartsTheDayAgainstEachPoolsSize)
{
    HistoryWindowHarness h;
    h.window->tabs->setCurrentIndex(1);
    const auto& usage = h.window->usageChart->usage();
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].pool, "Diablo2");
    EXPECT_EQ(usage[1].pool, "Steam");
    // steam01 still out from the evening before, steam02 out at 10:00,
    // steam03 at 19:42: three against a pool of two.
    EXPECT_EQ(usage[1].peak, 3);
    // title takes the pool size as its second argument and shows the peak, the size and the time
    // the peak was reached, adding 부족 when the peak passes the size, as 3 does 2 but 1 doesn't 5.
    EXPECT_EQ(UsageChart::title(usage[1], 2), "Steam   최대 3 / 크기 2 · 19:42   부족");
    EXPECT_EQ(UsageChart::title(usage[0], 5), "Diablo2   최대 1 / 크기 5 · 10:00");

    // The game filter narrows the chart to that pool.
    h.choose(h.window->gameCombo, QStringLiteral("Diablo2"));
    ASSERT_EQ(h.window->usageChart->usage().size(), 1u);
    EXPECT_EQ(h.window->usageChart->usage()[0].pool, "Diablo2");
}

TEST(HistoryWindow, KeepDaysSettingIsShownAndSaved)
{
    HistoryWindowHarness h;
    EXPECT_EQ(h.window->keepDaysEdit->value(), 90);
    h.window->keepDaysEdit->setValue(30);
    QTest::mouseClick(h.window->saveKeepDaysButton, Qt::LeftButton);
    EXPECT_EQ(HistoryKeepDays(h.dir.file("cdset.ini")), 30);
    EXPECT_EQ(h.messages, (QStringList{"저장 하였습니다"}));
}

TEST(HistoryWindow, PoolSizeCountsWhatMayBeLeased)
{
    ConsoleHarness h;
    // Three Diablo2 keys, one of them =0, and the first key leased in [UseCdkey]: the count of 2
    // shows that a leased key still counts toward the size while the =0 one doesn't; a pool with
    // no section counts 0.
    h.writeList("[Diablo2]\n" + S("KX7R-9PQ2-M4WN-T8ZC") + "=1\n" + S("B3HD-6FJL-2RVY-Q9KS") + "=0\n"
                + S("W5TN-8XMC-4GBP-7HRL") + "=1\n[Steam]\n" + S("a") + "_1=" + S("p") + "\n"
                + "[UseCdkey]\n" + S("KX7R-9PQ2-M4WN-T8ZC") + "=192.168.0.21\n");
    EXPECT_EQ(LeasableEntries(*h.store, "Diablo2"), 2);   // the held-back key never goes out
    EXPECT_EQ(LeasableEntries(*h.store, "Steam"), 1);
    EXPECT_EQ(LeasableEntries(*h.store, "Steam-gta5"), 0);
}

TEST(HistoryWindow, RefusalsAreFilteredLikeAnyEventAndTheWeekTabExportsItsFigures)
{
    HistoryWindowHarness h;
    // The refusal is appended with no dayWritten call, so reload() re-reads the day before
    // filtering.
    HistoryAppender(h.folder, h.clock, [] { return 0; })
        .append(std::vector<HistoryRecord>{RecordOf(RefusedRequest{
            QDateTime(QDate(2026, 12, 12), QTime(20, 0)), RefusalReason::NoFreeEntry, "192.168.0.30", "Steam"})});
    h.window->reload();
    h.choose(h.window->reasonCombo, QStringLiteral("no_free_entry"));
    EXPECT_EQ(h.rows(), QStringList{"20:00:00|거절|남은 것 없음|192.168.0.30|Steam"});
    // Refusals join the day's total, 5 events plus 1 refusal giving 6, and are also counted
    // separately.
    EXPECT_EQ(h.window->countLabel->text(), QStringLiteral("1건 표시 · 이 날 전체 6건 (거절 1건)"));

    h.window->tabs->setCurrentIndex(HistoryWindow::WeekTab);
    // The week figures aren't ready right after the tab switch; this waits up to about ten
    // seconds, 1000 rounds of 10 ms, for weekPending to clear.
    for (int i = 0; i < 1000 && h.window->weekPending(); ++i)
        QTest::qWait(10);
    ASSERT_FALSE(h.window->weekPending());
    const UsageSpan& span = h.window->weekChart->span();
    EXPECT_EQ(span.days, 7);
    // Seven days ending on the 12th, so the span starts on the 6th; Steam's peak of 3 matches the
    // day view.
    EXPECT_EQ(span.first, QDate(2026, 12, 6));
    ASSERT_EQ(span.pools.size(), 2u);
    EXPECT_EQ(span.pools[0].pool, "Steam");
    EXPECT_EQ(span.pools[0].refusedTotal(), 1);
    EXPECT_EQ(span.pools[0].peak, 3);

    h.chosenPath = h.dir.file("week.csv");
    // With the week tab current, exportRows writes hourly figures per pool instead of event rows.
    // At hour 20 steam01, steam02 and steam03 are all out, giving 3 in use against size 2 plus the
    // 20:00 refusal; by hour 23 steam02 has been released at 21:00, leaving 2.
    h.window->exportRows();
    const QByteArray csv = h.dir.read("week.csv");
    EXPECT_TRUE(csv.startsWith("\xEF\xBB\xBFpool,date,hour,in_use,size,refused\r\n"));
    EXPECT_TRUE(csv.contains("\r\nSteam,2026-12-12,20,3,2,1\r\n"));
    EXPECT_TRUE(csv.contains("\r\nSteam,2026-12-12,23,2,2,0\r\n"));
}
