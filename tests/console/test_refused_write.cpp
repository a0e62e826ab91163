// A List.ini the system may not write: the error is logged and the view
// shows what is really in the file.
#include "tests/console/ConsoleHarness.h"
#include "tests/support/DebugTexts.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

const QString K1 = QStringLiteral("1111-2222-3333-4444");
const QString K2 = QStringLiteral("AAAA-2222-3333-4444");

// Root ignores file modes, so it gets a read-only bind mount of the file.
class ReadOnlyList {
public:
    // ok_ reports whether the file really became unwritable: for root both mount steps must
    // succeed, for anyone else only the mode change.
    explicit ReadOnlyList(const QString& path) : path_(path)
    {
        if (IsRoot()) {
            mounted_ = RunShell(QStringLiteral("mount --bind '%1' '%1' && mount -o remount,bind,ro '%1'").arg(path)) == 0;
            ok_ = mounted_;
        } else {
            ok_ = QFile::setPermissions(path, QFile::ReadOwner);
        }
    }
    // Undoes whichever step was taken: unmounts after a mount, otherwise gives the owner write
    // access back.
    ~ReadOnlyList()
    {
        if (mounted_)
            RunShell(QStringLiteral("umount '%1'").arg(path_));
        else
            QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
    }
    bool ok() const { return ok_; }

private:
    QString path_;
    bool mounted_ = false;
    bool ok_ = false;
};

} // namespace

TEST(RefusedWrite, EveryEditIsLoggedAndTheViewShowsTheFile)
{
    const QString list = "[Diablo2]\n" + S(K1) + "=1\n[UseCdkey]\n" + S(K1) + "=10.0.0.1\n[Steam]\n"
        + S("ann") + "_1=" + S("pw") + "\n";
    const QStringList keyRows{"1|" + K1 + "|10.0.0.1|x"};
    struct Case {
        const char* name;
        std::function<void(ConsoleHarness&)> act;
        // What the key lines box holds after the failed edit: empty after the check toggle, the
        // typed K2 after a save, and K1 after delete or release.
        QString memoAfter;
    };
    const Case cases[] = {
        {"uncheck", [](ConsoleHarness& h) { h.toggleCheck(0); }, ""},
        {"save keeps the typed lines", [](ConsoleHarness& h) { h.typeMemo(K2); h.save(); }, K2},
        {"delete", [](ConsoleHarness& h) { h.clickRow(h.ui.keyList, 0); h.deleteSelected(); }, K1},
        {"release", [](ConsoleHarness& h) { h.clickRow(h.ui.keyList, 0); h.releaseCurrent(); }, K1},
    };
    for (const Case& c : cases) {
        ConsoleHarness h;
        h.writeList(list);
        h.console->reloadKeyList();
        // The file is made read-only only after writeList and the reload, so the setup can still
        // write; the end of the loop body undoes it before the next case.
        ReadOnlyList readOnly(h.listPath());
        if (!readOnly.ok())
            GTEST_SKIP() << "cannot make List.ini read-only here";
        DebugCapture debug;
        c.act(h);
        EXPECT_TRUE(debug.contains(DebugText::Prefix + DebugText::Failure + "Unable to write to " + h.listPath())) << c.name;
        EXPECT_EQ(h.listText(), list) << c.name;
        EXPECT_EQ(h.keyRows(), keyRows) << c.name;
        EXPECT_EQ(h.ui.keyLinesEdit->toPlainText(), c.memoAfter) << c.name;
    }
}

TEST(RefusedWrite, AccountAddIsLoggedAndNotShown)
{
    ConsoleHarness h;
    const QString list = "[Steam]\n" + S("ann") + "_1=" + S("pw") + "\n";
    h.writeList(list);
    h.console->setGameLists({}, {"Steam"});
    h.clickGame(h.ui.accountGameList, "Steam");
    ReadOnlyList readOnly(h.listPath());
    if (!readOnly.ok())
        GTEST_SKIP() << "cannot make List.ini read-only here";
    h.typeInto(h.ui.accountIdEdit, "bob");
    h.typeInto(h.ui.passwordEdit, "pw2");
    DebugCapture debug;
    h.addAccount();
    EXPECT_TRUE(debug.contains(DebugText::Prefix + DebugText::Failure + "Unable to write to " + h.listPath()));
    // No log line carries the typed game, ID and password as an added account.
    EXPECT_FALSE(debug.contains(DebugText::Prefix + "Steam, bob, pw2"));
    EXPECT_EQ(h.listText(), list);
    // The row is still the file's single account, with its password masked.
    EXPECT_EQ(h.accountRows(), QStringList{"1|ann|p*||1"});
}
