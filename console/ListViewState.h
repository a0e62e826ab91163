#pragma once

#include <QString>
#include <QStringList>

class QTreeWidget;

// What the operator has picked in a list view, by entry name, so that a
// refill (after every served request in a busy room) does not take the
// selection away in the middle of a delete or release.
struct ListViewState {
    QStringList selected;
    QString current;
    int scroll = 0;
};

// Rows carry their List.ini entry name in column 0 under Qt::UserRole.
ListViewState SaveListViewState(const QTreeWidget* view);
void RestoreListViewState(QTreeWidget* view, const ListViewState& state);
