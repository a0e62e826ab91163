// Renders the console's screenshots for the README, off screen:
//   console_screenshots <folder>
// writes console-cdkey.png, console-autologin.png, console-context-menu.png,
// settings-dialog.png, history-page.png, usage-chart.png, week-view.png and
// month-view.png. The window is the real console on a sample List.ini, a
// sample day of lease history and the month before it; no network channel
// is opened.
#include "app/ClientServiceStatus.h"
#include "common/AnsiCodec.h"
#include "console/HistoryWindow.h"
#include "common/SecretMask.h"
#include "history/HistoryAppender.h"
#include "service/ClientService.h"
#include "console/SettingsDialog.h"
#include "tests/console/ConsoleHarness.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTest>
#include <cstdio>

namespace {

// Seven plain keys for the first key pool; the sample list, the sample day and the sample month
// all pick keys from this list by index.
const QStringList DiabloKeys = {
    "KX7R-9PQ2-M4WN-T8ZC", "B3HD-6FJL-2RVY-Q9KS", "W5TN-8XMC-4GBP-7HRL", "9QZD-K2VF-6LWX-3NJT",
    "R4MB-7YTC-1PKH-8GWS", "F6LQ-3NZR-9DXV-2CMJ", "T2WK-5HBG-8QMR-4YFN",
};

QString sampleList()
{
    // Entry names are stored scrambled with S(); entries 2 and 5 (counting from zero) get the
    // value 0 and all others 1.
    QString text = "[Diablo2]\n";
    for (int i = 0; i < DiabloKeys.size(); ++i)
        text += S(DiabloKeys[i]) + (i == 2 || i == 5 ? "=0\n" : "=1\n");
    const QStringList expansionKeys = {"P7KD-2MWQ-9XRT-4HBN", "C3VN-8LPZ-5QJW-1TKF", "M9RX-4GTB-7NQC-2WLD",
                                       "H2QF-6ZKM-3RVW-8PXJ", "D8NL-1TXC-5BMQ-9KGR"};
    text += "[Diablo2_Exp]\n";
    for (const QString& key : expansionKeys)
        text += S(key) + "=1\n";
    text += "[Steam]\n";
    const QList<QPair<QString, QString>> accounts = {
        {"pcbang_steam01", "Gx7!kq2Lm"}, {"pcbang_steam02", "hunter2024"}, {"pcbang_steam03", "Pa55w0rd!"},
        {"room_guest_a", "qwerty77"},
    };
    int unique = 183402117;
    for (const auto& [id, pass] : accounts)
        text += S(id) + "_" + QString::number(unique += 3917) + "=" + S(pass) + "\n";
    text += "[RockStar]\n" + S("rs_room01") + "_183410000=" + S("Rs!2026a") + "\n" + S("rs_room02") + "_183410031="
        + S("Rs!2026b") + "\n";
    text += "[UseCdkey]\n" + S(DiabloKeys[0]) + "=192.168.0.21\n" + S(DiabloKeys[3]) + "=192.168.0.34\n"
        + S(DiabloKeys[5]) + "=192.168.0.40\n";
    // 183402117 + 2 × 3917 = 183409951 is the unique number of the second account, so this line
    // marks that account as leased.
    text += "[UseSteam]\n" + S("pcbang_steam02") + "_" + QString::number(183402117 + 2 * 3917) + "=192.168.0.17\n";
    return text;
}

// A Saturday of the room: Diablo II pairs in the afternoon, Steam accounts
// filling up in the evening until the pool runs dry, releases of every kind.
QList<HistoryRecord> refusals_;   // the sample day's refused queries

LeaseEvents sampleDay()
{
    LeaseEvents events;
    auto add = [&](const char* at, LeaseAction action, LeaseReason reason, int pc, const QString& pool,
                   const QString& plain) {
        LeaseEvent e;
        // Every event falls on the same sample day, and only the time of day comes from the
        // string.
        e.time = QDateTime(QDate(2026, 12, 12), QTime::fromString(QString::fromLatin1(at), "HH:mm:ss"));
        e.action = action;
        e.reason = reason;
        e.ip = QStringLiteral("192.168.0.%1").arg(pc);
        e.pool = pool;
        e.plain = plain;
        events << e;
    };
    const auto L = LeaseAction::Lease;
    const auto R = LeaseAction::Release;
    // A pair event writes the first pool's key and then a key from the second pool picked by key %
    // 4, so key 0 goes with the first partner, key 3 with the fourth and key 5 with the second.
    auto pair = [&](const char* at, LeaseAction action, LeaseReason reason, int pc, int key) {
        add(at, action, reason, pc, "Diablo2", DiabloKeys[key]);
        add(at, action, reason, pc, "Diablo2_Exp", QStringList{"P7KD-2MWQ-9XRT-4HBN", "C3VN-8LPZ-5QJW-1TKF",
                                                               "M9RX-4GTB-7NQC-2WLD", "H2QF-6ZKM-3RVW-8PXJ"}[key % 4]);
    };
    add("09:12:40", L, LeaseReason::Request, 17, "Steam", "pcbang_steam02");
    add("11:30:05", R, LeaseReason::AliveSilence, 17, "Steam", "pcbang_steam02");
    pair("13:05:12", L, LeaseReason::Request, 21, 0);
    pair("13:41:58", L, LeaseReason::Request, 34, 3);
    add("14:02:31", L, LeaseReason::Request, 12, "Steam", "pcbang_steam01");
    pair("15:20:09", R, LeaseReason::ClientRelease, 34, 3);
    add("16:45:50", R, LeaseReason::ClientRelease, 12, "Steam", "pcbang_steam01");
    pair("17:10:33", L, LeaseReason::Request, 40, 5);
    add("18:02:14", L, LeaseReason::Request, 17, "Steam", "pcbang_steam02");
    add("18:40:27", L, LeaseReason::Request, 23, "Steam", "pcbang_steam01");
    add("19:12:03", L, LeaseReason::Request, 31, "Steam", "pcbang_steam03");
    add("19:42:18", L, LeaseReason::Request, 36, "Steam", "room_guest_a");
    // A relet release and the new lease in another pool share one timestamp.
    add("20:15:44", R, LeaseReason::Relet, 31, "Steam", "pcbang_steam03");
    add("20:15:44", L, LeaseReason::Request, 31, "RockStar", "rs_room01");
    auto refuse = [&](const char* at, int pc, const QString& pool) {
        // Refusals are not lease events, so they are built as history records and kept aside.
        HistoryRecord r = RecordOf(RefusedRequest{QDateTime(QDate(2026, 12, 12), QTime::fromString(QString::fromLatin1(at), "HH:mm:ss")),
                                                  RefusalReason::NoFreeEntry, QStringLiteral("192.168.0.%1").arg(pc), pool});
        refusals_ << r;
    };
    refuse("19:50:31", 27, "Steam");
    refuse("20:41:02", 19, "Steam");
    add("21:03:09", R, LeaseReason::Operator, 36, "Steam", "room_guest_a");
    add("21:30:00", L, LeaseReason::Request, 38, "Steam", "room_guest_a");
    pair("22:18:51", R, LeaseReason::AliveSilence, 21, 0);
    add("22:40:12", R, LeaseReason::TimeOut, 23, "Steam", "pcbang_steam01");
    return events;
}

// The month before the sample day: afternoons of Diablo II pairs, evenings
// that fill the four Steam accounts, busier at the weekend; a query that
// finds the pool empty is refused. Every lease ends before midnight.
std::vector<HistoryRecord> sampleMonth()
{
    std::vector<HistoryRecord> records;
    // Fixed seed, so every run produces the same month.
    uint32_t seed = 20261212;
    auto next = [&](int below) {
        // Linear congruential step; the value used comes from bits 16 and up, reduced modulo
        // below, so it lies in 0..below-1.
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % uint32_t(below));
    };
    const QStringList accounts = {"pcbang_steam01", "pcbang_steam02", "pcbang_steam03", "room_guest_a"};
    // One pass for each day before the sample day, back to the same day number one month earlier;
    // the sample day itself is not included.
    for (QDate day(2026, 11, 12); day < QDate(2026, 12, 12); day = day.addDays(1)) {
        // dayOfWeek 5 to 7 (Friday to Sunday) count as busy days.
        const bool weekend = day.dayOfWeek() >= 5;
        struct Session {
            int start, end;   // minutes of the day
            int pc;
            QString pool;
        };
        std::vector<Session> sessions;
        // 8 to 10 sessions on busy days, 3 to 5 otherwise, each one starting between 17:00 and
        // 21:59.
        const int steam = (weekend ? 8 : 3) + next(3);
        for (int i = 0; i < steam; ++i) {
            const int start = 17 * 60 + next(5 * 60);
            // Lasts 50 to 149 minutes but ends no later than 23:50, on a PC numbered 10 to 49.
            sessions.push_back({start, std::min(start + 50 + next(100), 23 * 60 + 50), 10 + next(40), "Steam"});
        }
        // 3 to 8 sessions on busy days, 3 to 5 otherwise, starting between 12:00 and 19:59 and
        // lasting 45 to 164 minutes.
        const int diablo = 3 + next(weekend ? 6 : 3);
        for (int i = 0; i < diablo; ++i) {
            const int start = 12 * 60 + next(8 * 60);
            sessions.push_back({start, std::min(start + 45 + next(120), 23 * 60 + 50), 10 + next(40), "Diablo2"});
        }
        // Sessions are handled in start order, so a day's records come out in time order.
        std::sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) { return a.start < b.start; });
        struct Out {
            int end;
            int pc;
            QString pool, item;
        };
        std::vector<Out> out;
        std::vector<HistoryRecord> dayRecords;
        auto at = [&](int minute, int second) { return QDateTime(day, QTime(minute / 60, minute % 60, second)); };
        auto record = [&](const QDateTime& time, const char* action, const char* reason, int pc, const QString& pool,
                          const QString& item) {
            HistoryRecord r;
            r.time = time;
            r.action = QString::fromLatin1(action);
            r.reason = QString::fromLatin1(reason);
            r.ip = QStringLiteral("192.168.0.%1").arg(pc);
            r.pool = pool;
            r.item = MaskKeyOrId(item);
            dayRecords.push_back(r);
        };
        auto releaseUntil = [&](int minute) {
            // Sorting by end releases the leases in time order; each one gets a release record
            // stamped at its end minute.
            std::sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.end < b.end; });
            while (!out.empty() && out.front().end <= minute) {
                const Out o = out.front();
                out.erase(out.begin());
                record(at(o.end, 0), "release", "client_release", o.pc, o.pool, o.item);
                if (o.pool == QLatin1String("Diablo2"))
                    record(at(o.end, 0), "release", "client_release", o.pc, "Diablo2_Exp", o.item + "-X");
            }
        };
        for (const Session& s : sessions) {
            // Leases that ended by this start are returned first, so their items can be leased
            // again.
            releaseUntil(s.start);
            // The first five keys in the first pool, the four accounts in the other.
            const QStringList& items = s.pool == QLatin1String("Steam") ? accounts : DiabloKeys.mid(0, 5);
            QString free;
            for (const QString& item : items)
                if (std::none_of(out.begin(), out.end(), [&](const Out& o) { return o.item == item; }))
                    free = free.isEmpty() ? item : free;
            const int second = next(60);
            if (free.isEmpty()) {
                record(at(s.start, second), "refused", "no_free_entry", s.pc, s.pool, QString());
                // The item is cleared so a refused row carries none, whatever the masking makes of
                // an empty string.
                dayRecords.back().item.clear();
                continue;
            }
            record(at(s.start, second), "lease", "request", s.pc, s.pool, free);
            if (s.pool == QLatin1String("Diablo2"))
                record(at(s.start, second), "lease", "request", s.pc, "Diablo2_Exp", free + "-X");
            out.push_back({s.end, s.pc, s.pool, free});
        }
        // Closes every lease still out; ends are capped at 23:50, so no lease runs past midnight.
        releaseUntil(24 * 60);
        records.insert(records.end(), dayRecords.begin(), dayRecords.end());
    }
    return records;
}

bool save(const QPixmap& pixmap, const QString& path)
{
    // A failed write is reported on stderr and returns false; a success prints the path on stdout.
    if (!pixmap.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_screenshots <folder>\n");
        return 2;
    }
    // Must be set before TestApp constructs the QApplication, because the platform is chosen at
    // that point.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApp();
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    // Not shown, so no game is selected until the game lists below have been set.
    ConsoleHarness h(false);
    // Written after the store exists, since the store only receives the path when it is built.
    h.writeList(sampleList());
    // The status line's security word as a room that has not chosen yet
    // sees it; the service opens no port here.
    ClientService service(*h.store, h.clock, h.dir.file("cdset.ini"), {});
    ClientServiceStatus status(service);
    h.console->setServiceStatus(status);
    h.state.windowShown = true;
    h.console->setGameLists({"Diablo II", "Warcraft III"},
                            {"Steam", "Steam-battleground", "Steam-gta5", "RockStar", "넷플릭스", "웨이브", "티빙"});
    h.console->selectGame(h.ui.gameTabs->tabText(0));
    h.window.setWindowTitle("Pellix Server [1.0.0.1]");
    h.window.resize(MainWindowUi::DesignWidth, MainWindowUi::DesignHeight);
    // The second row is selected so the screenshot shows a selection.
    h.clickRow(h.ui.keyList, 1);
    QApplication::processEvents();
    // Every later save is written as save(...) && ok, so each picture is still attempted after an
    // earlier one has failed.
    bool ok = save(h.window.grab(), out + "/console-cdkey.png");

    // The context menu over the key list, composed onto the window.
    h.clickRow(h.ui.keyList, 3);
    const QRect row = h.ui.keyList->visualItemRect(h.ui.keyList->topLevelItem(3));
    // Right-clicked just after the key's text, clear of the Status column.
    const QPoint click(h.ui.keyList->header()->sectionPosition(1) + 140, row.center().y());
    const QPoint at = h.ui.keyList->viewport()->mapTo(&h.window, click);
    // The popup is its own top-level window and a window grab does not include it, so the menu is
    // painted onto the grabbed pixmap at the same window point.
    h.ui.listMenu->popup(h.window.mapToGlobal(at));
    QApplication::processEvents();
    QPixmap withMenu = h.window.grab();
    {
        QPainter painter(&withMenu);
        painter.drawPixmap(at, h.ui.listMenu->grab());
    }
    // Hidden so the menu does not stay open over the following screenshots.
    h.ui.listMenu->hide();
    ok = save(withMenu, out + "/console-context-menu.png") && ok;

    h.clickGame(h.ui.accountGameList, "Steam");
    h.clickRow(h.ui.accountList, 0);
    QApplication::processEvents();
    ok = save(h.window.grab(), out + "/console-autologin.png") && ok;

    SettingsDialog setup(SetupFile(h.dir.file("cdset.ini")));
    setup.show();
    QApplication::processEvents();
    ok = save(setup.grab(), out + "/settings-dialog.png") && ok;

    // The history window on the sample day, late in the evening.
    h.clock.now = QDateTime(QDate(2026, 12, 12), QTime(23, 10));
    const QString folder = h.dir.file("history");
    {
        HistoryAppender appender(folder, h.clock, [] { return 0; });
        appender.append(sampleMonth());
        // sampleDay() runs before the next line reads refusals_, which it fills.
        appender.append(sampleDay());
        appender.append(std::vector<HistoryRecord>(refusals_.begin(), refusals_.end()));
    }
    // The window reads history from the folder, and leasable entries for a pool are counted from
    // the console's store.
    HistoryWindow history({folder, h.dir.file("cdset.ini"),
                           [&h](const QString& pool) { return LeasableEntries(*h.store, pool); }},
                          h.clock);
    history.setFont(h.window.font());
    history.show();
    QApplication::processEvents();
    ok = save(history.grab(), out + "/history-page.png") && ok;
    history.tabs->setCurrentIndex(1);
    history.resize(760, 640);
    QApplication::processEvents();
    ok = save(history.grab(), out + "/usage-chart.png") && ok;

    // A week, and a month, at a glance.
    history.tabs->setCurrentIndex(HistoryWindow::WeekTab);
    history.resize(760, 720);
    // Waits up to 1000 × 10 ms for the week view to finish loading before the grab.
    for (int i = 0; i < 1000 && history.weekPending(); ++i)
        QTest::qWait(10);
    QApplication::processEvents();
    ok = save(history.grab(), out + "/week-view.png") && ok;
    // Switches the span and limits the view to the account pool before the second grab.
    history.spanCombo->setCurrentIndex(1);
    history.gameCombo->setCurrentIndex(history.gameCombo->findData(QStringLiteral("Steam")));
    history.resize(760, 560);
    for (int i = 0; i < 1000 && history.weekPending(); ++i)
        QTest::qWait(10);
    QApplication::processEvents();
    ok = save(history.grab(), out + "/month-view.png") && ok;
    // The exit code is 1 if any picture could not be written.
    return ok ? 0 : 1;
}
