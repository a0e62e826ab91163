#pragma once

#include "console/ConsoleContext.h"

#include <QObject>
#include <QString>

class QTreeWidgetItem;

// The page "AutoLogin": the account list with masked passwords and the
// boxes that add an account.
class AccountListPage : public QObject {
    Q_OBJECT
public:
    explicit AccountListPage(ConsoleContext& context, QObject* parent = nullptr);

    // Fills the view from the section gameType.
    void reloadAccountList();

    void selectAccountItem(QTreeWidgetItem* item);
    void saveAccount();

    void clearRows();
    const QString& rowsSection() const { return rowsSection_; }

    // The view shows the current account section: edits may write.
    bool acceptsEdits() const;

    static QString entryName(const QTreeWidgetItem* item);

signals:
    void rowsChanged();

private:
    ConsoleContext& context_;
    QString rowsSection_;

    // The mask a row click put into the password box, and the real
    // password behind it; forgotten as soon as the operator edits the box.
    bool maskFromClick_ = false;
    QString clickedMask_;
    QString clickedPassword_;
};
