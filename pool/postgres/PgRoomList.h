#pragma once

#include "common/IniFile.h"

class PgConnection;

// A room's view of the shared pool in List.ini's layout: every pool with
// its keys' flags and its accounts' passwords, then this room's key leases
// ("UseCdkey"), the keys it leased last ("<pool>_LastUseCdkey"), its account
// leases ("Use<pool>") and its clients' lease times ("ID_UseTime"). The
// pool export of "query_cdkey_list" and the export back to a List.ini are
// this document. Other rooms' leases are not in it: their addresses mean
// nothing in this room.
IniFile ReadRoomList(PgConnection& connection, int roomId);

// The case-folded pool name the tables find a pool by: pool names compare
// without regard to letter case, as List.ini's sections do.
QString PoolKey(const QString& name);
