/*
 * Fills one cell of a tree row with a lease's address. When both the address and the room are
 * known, it joins them; a stale lease also gets a note in the text, a foreground colour and a
 * tooltip. If either is empty, the cell shows the address alone.
 */
#include "console/LeaseStatus.h"

#include <QBrush>
#include <QPalette>

void ShowLeaseStatus(QTreeWidgetItem* item, int column, const QString& ip, const QString& room, bool stale)
{
    if (ip.isEmpty() || room.isEmpty()) {
        item->setText(column, ip);
        return;
    }
    QString text = ip + QStringLiteral(" · ") + room;
    if (stale) {
        text += QStringLiteral(" (응답 없음)");
        item->setForeground(column, QBrush(Qt::darkRed));
        item->setToolTip(column, QStringLiteral("The server of room %1 has been silent too long; "
                                                "the release command (초기화) frees this lease.").arg(room));
    }
    item->setText(column, text);
}
