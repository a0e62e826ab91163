/*
 * Hooks the shared list menu to both list views and connects its two actions to member functions
 * that run inside Guarded. Each action works the same way: it stops if the pool does not exist,
 * reads which page is showing, and asks that page whether it accepts edits. It then runs the store
 * change through RunEdit and has the page reload its list, so the rows follow the store after each
 * change. Delete takes every selected row's name; release takes only the current row, and only
 * while it is selected.
 */
#include "console/ListContextMenu.h"
#include "console/AccountListPage.h"
#include "console/CdkeyListPage.h"
#include "console/EditAction.h"
#include "pool/PoolStore.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidget>

namespace {

QStringList selectedEntryNames(const QTreeWidget* view, QString (*entryName)(const QTreeWidgetItem*))
{
    // Rows are scanned in view order and named through the page's own entryName; with nothing
    // selected the list stays empty.
    QStringList names;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = view->topLevelItem(i);
        if (row->isSelected())
            names << entryName(row);
    }
    return names;
}

// The row the release acts on: the focused one, and only while it is
// selected, so a release never hits a row the operator did not pick.
const QTreeWidgetItem* releaseTarget(const QTreeWidget* view)
{
    const QTreeWidgetItem* row = view->currentItem();
    return row && row->isSelected() ? row : nullptr;
}

void attachMenu(QTreeWidget* view, QMenu* menu)
{
    // pos is in viewport coordinates, so it is mapped from the viewport, not the view, to open the
    // menu under the cursor.
    QObject::connect(view, &QWidget::customContextMenuRequested, menu,
                     [view, menu](const QPoint& pos) { menu->popup(view->viewport()->mapToGlobal(pos)); });
}

} // namespace

ListContextMenu::ListContextMenu(ConsoleContext& context, CdkeyListPage& cdkeys, AccountListPage& accounts,
                                 QObject* parent)
    : QObject(parent), context_(context), cdkeys_(cdkeys), accounts_(accounts)
{
    MainWindowUi& ui = context_.ui;
    attachMenu(ui.keyList, ui.listMenu);
    attachMenu(ui.accountList, ui.listMenu);
    connect(ui.deleteAction, &QAction::triggered, this, [this] { Guarded([&] { deleteSelected(); }); });
    connect(ui.releaseAction, &QAction::triggered, this, [this] { Guarded([&] { releaseSelected(); }); });
}

void ListContextMenu::deleteSelected()
{
    MainWindowUi& ui = context_.ui;
    if (!context_.pool.exists())
        return;
    const QString page = ui.currentPageName();
    // The game type chosen at the moment is the section the delete and the account release apply
    // to.
    const QString section = context_.gameType;
    if (page == QLatin1String("Cdkey")) {
        if (!cdkeys_.acceptsEdits())
            return;
        const QStringList names = selectedEntryNames(ui.keyList, &CdkeyListPage::entryName);
        // The names are collected before RunEdit, so the store gets the selection as it stood when
        // the menu fired; the reload comes after the edit.
        RunEdit([&] { context_.pool.deleteCdkeys(section, names); }, [] {});
        cdkeys_.reloadKeyList();
    } else if (page == QLatin1String("AutoLogin")) {
        if (!accounts_.acceptsEdits())
            return;
        const QStringList names = selectedEntryNames(ui.accountList, &AccountListPage::entryName);
        RunEdit([&] { context_.pool.deleteAccounts(section, names); }, [] {});
        accounts_.reloadAccountList();
    }
}

void ListContextMenu::releaseSelected()
{
    MainWindowUi& ui = context_.ui;
    if (!context_.pool.exists())
        return;
    const QString page = ui.currentPageName();
    const QString section = context_.gameType;
    if (page == QLatin1String("Cdkey")) {
        const QTreeWidgetItem* row = releaseTarget(ui.keyList);
        if (!row || !cdkeys_.acceptsEdits())
            return;
        const QString name = CdkeyListPage::entryName(row);
        // A key release is addressed by name alone, while an account release also needs the
        // section.
        RunEdit([&] { context_.pool.releaseCdkey(name); }, [] {});
        cdkeys_.reloadKeyList();
    } else if (page == QLatin1String("AutoLogin")) {
        const QTreeWidgetItem* row = releaseTarget(ui.accountList);
        if (!row || !accounts_.acceptsEdits())
            return;
        const QString name = AccountListPage::entryName(row);
        RunEdit([&] { context_.pool.releaseAccount(section, name); }, [] {});
        accounts_.reloadAccountList();
    }
}
