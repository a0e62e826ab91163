#pragma once

#include <QString>
#include <QStringList>

class IniFile;
class PgConnection;

// What the import of a room's List.ini did.
struct ImportReport {
    int keys = 0;            // new keys in the shared pool
    int accounts = 0;        // new accounts
    int keyLeases = 0;       // leases the room's PCs hold now, taken over
    int accountLeases = 0;
    int stamps = 0;          // account lease times
    int lastUses = 0;
    QStringList duplicates;  // already in the shared pool, left as they are
    QStringList notImported; // with the reason; List.ini still holds them

    bool complete() const { return notImported.isEmpty(); }
    QString text(const QString& room) const;
};

// Brings a room's List.ini into the shared pool, in one transaction: its
// keys with their flags, its accounts, and what the room's PCs hold right
// now (key and account leases, lease times, last uses) as leases of
// `room`. Nothing is overwritten: a key, or an account with the same login
// ID, that the pool already has is reported as a duplicate (an account
// lent from two rooms at once would be a double lease); a lease of
// something another room holds is reported, not taken. Entries the room's
// server could never have used (not a valid scrambled form) are reported
// too. List.ini itself is only read. With dryRun, everything is rolled
// back and only the report remains.
ImportReport ImportRoomList(PgConnection& connection, const QString& room, const IniFile& list, bool dryRun);
