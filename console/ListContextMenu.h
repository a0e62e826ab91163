#pragma once

#include "console/ConsoleContext.h"

#include <QObject>

class AccountListPage;
class CdkeyListPage;

// The context menu of both list views: "삭제" removes every selected row's
// entry, "초기화" ends the lease of the one row that is both current and
// selected. Each acts on the list view of the page that is showing.
class ListContextMenu : public QObject {
    Q_OBJECT
public:
    ListContextMenu(ConsoleContext& context, CdkeyListPage& cdkeys, AccountListPage& accounts,
                    QObject* parent = nullptr);

    void deleteSelected();
    void releaseSelected();

private:
    ConsoleContext& context_;
    CdkeyListPage& cdkeys_;
    AccountListPage& accounts_;
};
