#pragma once

#include <QString>
#include <QTreeWidgetItem>

// The "Status" cell of a leased row. On a room's own List.ini it is the
// lessee's address, as always; on a chain's shared pool the room that holds
// the lease stands beside it, and a lease of a room whose server has fallen
// silent is marked, with a tooltip saying the release command frees it.
void ShowLeaseStatus(QTreeWidgetItem* item, int column, const QString& ip, const QString& room, bool stale);
