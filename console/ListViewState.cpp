/*
 * Saves and restores a list view's selection, current row and vertical scroll by entry name, not
 * by item pointer, so the state outlives a refill that rebuilds every row. Save must run before
 * the view is cleared and restore after the new rows are in. Names no longer present are skipped.
 */
#include "console/ListViewState.h"

#include <QScrollBar>
#include <QTreeWidget>

namespace {
QString entryNameOf(const QTreeWidgetItem* item) { return item->data(0, Qt::UserRole).toString(); }
}

ListViewState SaveListViewState(const QTreeWidget* view)
{
    ListViewState state;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = view->topLevelItem(i);
        if (row->isSelected())
            state.selected << entryNameOf(row);
    }
    if (const QTreeWidgetItem* current = view->currentItem())
        state.current = entryNameOf(current);
    state.scroll = view->verticalScrollBar()->value();
    return state;
}

void RestoreListViewState(QTreeWidget* view, const ListViewState& state)
{
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = view->topLevelItem(i);
        const QString name = entryNameOf(row);
        // Names match without regard to case. NoUpdate moves the focus without touching the
        // selection being rebuilt in the same loop.
        if (!state.current.isEmpty() && name.compare(state.current, Qt::CaseInsensitive) == 0)
            view->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
        for (const QString& selected : state.selected)
            if (name.compare(selected, Qt::CaseInsensitive) == 0)
                row->setSelected(true);
    }
    view->doItemsLayout();   // the scroll range of the new rows, before scrolling
    view->verticalScrollBar()->setValue(state.scroll);
}
