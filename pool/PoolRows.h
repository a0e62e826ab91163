#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// What the console shows of a pool, the same whichever store keeps it.

// One row of the CD-key list view.
struct CdkeyRow {
    int num = 0;             // position in the section, from 1, over all entries
    QString entryName;       // scrambled key, as stored: the key's identity
    QString key;             // the key in clear
    QString leaseIp;         // lessee's address, or empty
    bool enabled = false;    // may be leased; false: held back
    QString leaseRoom;       // room holding the lease (shared pool only)
    bool leaseStale = false; // that room's server has been silent too long
};

// One row of the account list view.
struct AccountRow {
    int num = 0;
    QString entryName;       // scrambled ID [+ "_" + unique number], as stored
    QString id;
    QString password;        // in clear; the view shows it masked
    QString uniqueNumber;    // empty when the entry name has no "_"
    QString leaseIp;         // lessee's address, or empty
    QString leaseRoom;       // room holding the lease (shared pool only)
    bool leaseStale = false;
};

struct CdkeyRows {
    int entryCount = 0;      // every entry of the section, shown or not
    std::vector<CdkeyRow> rows;
};

// Outcome of saving typed key lines.
struct SavedLines {
    QStringList written;     // lines stored, in order
    QStringList dropped;     // lines that fail the key check or cannot be stored
};

// Free / leased / held-back counts of a section.
struct PoolCounts {
    int free = 0;
    int leased = 0;
    int heldBack = 0;
    int total() const { return free + leased + heldBack; }
};

PoolCounts CountRows(const std::vector<CdkeyRow>& rows);
PoolCounts CountRows(const std::vector<AccountRow>& rows);
