// Renders the console's screenshots for the README, off screen:
//   console_screenshots <folder>
// writes console-cdkey.png, console-autologin.png, console-context-menu.png
// and settings-dialog.png. The window is the real console on a sample List.ini; no
// network channel is opened.
#include "common/AnsiCodec.h"
#include "settings/SettingsDialog.h"
#include "tests/console/ConsoleHarness.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QTreeWidget>
#include <QTest>
#include <cstdio>

namespace {

const QStringList DiabloKeys = {
    "KX7R-9PQ2-M4WN-T8ZC", "B3HD-6FJL-2RVY-Q9KS", "W5TN-8XMC-4GBP-7HRL", "9QZD-K2VF-6LWX-3NJT",
    "R4MB-7YTC-1PKH-8GWS", "F6LQ-3NZR-9DXV-2CMJ", "T2WK-5HBG-8QMR-4YFN",
};

QString sampleList()
{
    QString text = "[Diablo2]\n";
    for (int i = 0; i < DiabloKeys.size(); ++i)
        text += S(DiabloKeys[i]) + (i == 2 || i == 5 ? "=0\n" : "=1\n");
    text += "[Steam]\n";
    const QList<QPair<QString, QString>> accounts = {
        {"pcbang_steam01", "Gx7!kq2Lm"}, {"pcbang_steam02", "hunter2024"}, {"pcbang_steam03", "Pa55w0rd!"},
        {"room_guest_a", "qwerty77"},
    };
    int unique = 183402117;
    for (const auto& [id, pass] : accounts)
        text += S(id) + "_" + QString::number(unique += 3917) + "=" + S(pass) + "\n";
    text += "[UseCdkey]\n" + S(DiabloKeys[0]) + "=192.168.0.21\n" + S(DiabloKeys[3]) + "=192.168.0.34\n"
        + S(DiabloKeys[5]) + "=192.168.0.40\n";
    text += "[UseSteam]\n" + S("pcbang_steam02") + "_" + QString::number(183402117 + 2 * 3917) + "=192.168.0.17\n";
    return text;
}

bool save(const QPixmap& pixmap, const QString& path)
{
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TestApp();
    const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(out);

    ConsoleHarness h(false);
    h.writeList(sampleList());
    h.state.FormShown = true;
    h.console->setGameLists({"Diablo II", "Warcraft III"},
                            {"Steam", "Steam-battleground", "Steam-gta5", "RockStar", "넷플릭스", "웨이브", "티빙"});
    h.console->Process_GameType(h.ui.ChromeTabs->tabText(0));
    h.window.setWindowTitle("Pellix Sever [1.0.0.1]");
    h.window.resize(MainWindowUi::DesignWidth, MainWindowUi::DesignHeight);
    h.clickRow(h.ui.EasyListview, 1);
    QApplication::processEvents();
    bool ok = save(h.window.grab(), out + "/console-cdkey.png");

    // The context menu over the key list, composed onto the window.
    h.clickRow(h.ui.EasyListview, 3);
    const QRect row = h.ui.EasyListview->visualItemRect(h.ui.EasyListview->topLevelItem(3));
    // Right-clicked just after the key's text, clear of the Status column.
    const QPoint click(h.ui.EasyListview->header()->sectionPosition(1) + 140, row.center().y());
    const QPoint at = h.ui.EasyListview->viewport()->mapTo(&h.window, click);
    h.ui.PopupMenu->popup(h.window.mapToGlobal(at));
    QApplication::processEvents();
    QPixmap withMenu = h.window.grab();
    {
        QPainter painter(&withMenu);
        painter.drawPixmap(at, h.ui.PopupMenu->grab());
    }
    h.ui.PopupMenu->hide();
    ok = save(withMenu, out + "/console-context-menu.png") && ok;

    h.clickGame(h.ui.ListBox_SteamList, "Steam");
    h.clickRow(h.ui.EasyListview_ID, 0);
    QApplication::processEvents();
    ok = save(h.window.grab(), out + "/console-autologin.png") && ok;

    TfSetup setup(SetupFile(h.dir.file("cdset.ini")));
    setup.show();
    QApplication::processEvents();
    ok = save(setup.grab(), out + "/settings-dialog.png") && ok;
    return ok ? 0 : 1;
}
