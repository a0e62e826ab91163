/*
 * Runs the auto-login page. reloadAccountList fills the account view from the pool section named
 * by the shared gameType. A row click copies its id and masked password into the edit boxes, and
 * saveAccount writes a new account through RunEdit and then refills the view. rowsSection_ records
 * which section the rows came from, and acceptsEdits lets saves through only while it equals the
 * current account section. A row click also remembers both the mask and the real password, so
 * saving with the mask left untouched stores the real password.
 */
#include "console/AccountListPage.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "console/EditAction.h"
#include "console/LeaseStatus.h"
#include "console/ListViewState.h"
#include "pool/GameIdentifiers.h"
#include "pool/OperatorEdits.h"
#include "pool/PoolStore.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Column indexes of the account view. The entry name and the real password are not shown; they are
// kept as item data on column ColNum under the two roles below, so they survive the masked
// display.
enum Column { ColNum = 0, ColId = 1, ColPass = 2, ColStatus = 3, ColUnique = 4 };
constexpr int EntryNameRole = Qt::UserRole;
constexpr int PasswordRole = Qt::UserRole + 1;

} // namespace

AccountListPage::AccountListPage(ConsoleContext& context, QObject* parent)
    : QObject(parent), context_(context)
{
    MainWindowUi& ui = context_.ui;
    connect(ui.accountList, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { Guarded([&] { selectAccountItem(item); }); });
    connect(ui.saveAccountButton, &QPushButton::clicked, this, [this] { Guarded([&] { saveAccount(); }); });
    // textEdited fires only for the operator's own typing, so the setText calls in
    // selectAccountItem do not clear the flag they set. After any keystroke, the box text is saved
    // exactly as typed.
    connect(ui.passwordEdit, &QLineEdit::textEdited, this, [this] { maskFromClick_ = false; });
}

QString AccountListPage::entryName(const QTreeWidgetItem* item)
{
    return item->data(ColNum, EntryNameRole).toString();
}

bool AccountListPage::acceptsEdits() const
{
    const QString& section = context_.gameType;
    // A CD-key section never qualifies. An account section qualifies only while the rows were
    // filled from it: after gameType moves to another section without a reload, rowsSection_
    // differs and saves are refused.
    return !section.isEmpty() && !FindCdkeyGame(section) && rowsSection_ == section;
}

void AccountListPage::clearRows()
{
    context_.ui.accountList->clear();
    rowsSection_.clear();
    emit rowsChanged();
}

void AccountListPage::reloadAccountList()
{
    MainWindowUi& ui = context_.ui;
    const QString section = context_.gameType;
    // Accounts live only in account sections; a CD-key pool is never read
    // (or written) as one.
    if (section.isEmpty() || FindCdkeyGame(section)) {
        clearRows();
        return;
    }
    ui.accountEditGroup->show();

    // With no pool file the view is empty, but it still counts as filled from this section.
    // acceptsEdits therefore allows the first account to be added.
    if (!context_.pool.exists()) {
        clearRows();
        rowsSection_ = section;
        return;
    }
    // The rows are read before the view is touched, so a read that throws leaves the old rows and
    // rowsSection_ in place.
    const std::vector<AccountRow> rows = context_.pool.accountRows(section);

    // The saved view state is reused only when the same section is filled again; a different
    // section starts from an empty state.
    const ListViewState picked = rowsSection_ == section ? SaveListViewState(ui.accountList) : ListViewState{};
    ui.accountList->clear();
    rowsSection_ = section;
    QList<QTreeWidgetItem*> items;
    for (const AccountRow& row : rows) {
        auto* item = new QTreeWidgetItem;
        item->setText(ColNum, QString::number(row.num));
        item->setText(ColId, row.id);
        // Only the mask is displayed. The real password goes under PasswordRole on the same item,
        // for selectAccountItem.
        item->setText(ColPass, OperatorEdits::MaskPassword(row.password));
        ShowLeaseStatus(item, ColStatus, row.leaseIp, row.leaseRoom, row.leaseStale);
        item->setText(ColUnique, row.uniqueNumber);
        item->setData(ColNum, EntryNameRole, row.entryName);
        item->setData(ColNum, PasswordRole, row.password);
        items << item;
        DebugLog(0, row.id + QLatin1Char(',') + row.password, LogSecrets{{row.id}, {row.password}});
    }
    ui.accountList->addTopLevelItems(items);
    RestoreListViewState(ui.accountList, picked);
    emit rowsChanged();
}

void AccountListPage::selectAccountItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    MainWindowUi& ui = context_.ui;
    ui.accountIdEdit->setText(item->text(ColId));
    // The box receives the masked text, not the password; the real password is kept in
    // clickedPassword_.
    ui.passwordEdit->setText(item->text(ColPass));
    maskFromClick_ = true;
    clickedMask_ = item->text(ColPass);
    clickedPassword_ = item->data(ColNum, PasswordRole).toString();
}

void AccountListPage::saveAccount()
{
    MainWindowUi& ui = context_.ui;
    // Refused when no game title is shown or the rows do not belong to the current account
    // section, for example after a CD-key tab was chosen.
    if (ui.gameTitle->text().isEmpty() || !acceptsEdits()) {
        context_.showMessage(ConsoleContext::SelectGameMessage);
        return;
    }
    const QString id = ui.accountIdEdit->text();
    const QString typed = ui.passwordEdit->text();
    if (id.isEmpty() || typed.isEmpty())
        return;
    // The box still shows the mask of the clicked row: the operator means
    // that row's password, not the stars.
    const QString password = (maskFromClick_ && typed == clickedMask_) ? clickedPassword_ : typed;
    const QString section = context_.gameType;
    // The clock's tick count at the moment of saving is passed as the new account's unique number.
    const uint32_t unique = context_.clock.tickCount();
    const bool saved = RunEdit(
        [&] { context_.pool.addAccount(section, id, password, unique); },
        [this] { reloadAccountList(); });
    // On failure RunEdit has already refilled the view from the store. The typed id and password
    // stay in their boxes.
    if (!saved)
        return;
    DebugLog(1, QStringLiteral("%1, %2, %3").arg(section, id, password), LogSecrets{{id}, {password}});
    reloadAccountList();
}
