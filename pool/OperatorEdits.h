#pragma once

#include "pool/PoolFile.h"
#include "pool/PoolRows.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The operator's edits of List.ini from the console: reading the rows the
// two list views show, adding, enabling and holding back keys, adding
// accounts, deleting entries and releasing leases. Each function works on an
// open PoolFile; the console loads once and commits once per action, so an
// action is on disk whole or not at all.
//
// Entries are addressed by their entry name as stored in the file (carried
// by each row), never rebuilt from shown text, so a hand-edited name still
// finds its own entry.
namespace OperatorEdits {

// The rows and outcomes shared with every pool store.
using ::AccountRow;
using ::CdkeyRow;
using ::CdkeyRows;
using ::SavedLines;

// The keys of a CD-key section in file order. An entry whose name is not a
// valid scrambled form is skipped with a debug line; one that fails the key
// form check of the section's game is skipped silently. Both stay in the file.
CdkeyRows ReadCdkeyRows(const PoolFile& file, const QString& section);

// The accounts of an account section in file order. An entry whose ID or
// password is not a valid scrambled form is skipped with a debug line.
std::vector<AccountRow> ReadAccountRows(const PoolFile& file, const QString& section);

// Writes the key's flag: "1" when enabled, "0" when held back.
void SetCdkeyEnabled(PoolFile& file, const QString& section, const QString& entryName, bool enabled);

// Saves each line as a key of the CD-key section: a line that passes the key
// form check is stored under its own scrambled form, keeping the check state
// of a listed row whose key equals the line without regard to letter case,
// "1" otherwise. `listed` is what the view shows.
SavedLines SaveCdkeyLines(PoolFile& file, const QString& section, const QStringList& lines,
                          const std::vector<CdkeyRow>& listed);

// Adds an account under "<scrambled ID>_<unique>", starting with the given
// unique number and raising it (modulo 2^32) until the name is free in the
// section. Returns the entry name written.
QString AddAccount(PoolFile& file, const QString& section, const QString& id, const QString& password,
                   uint32_t uniqueNumber);

// Removes the keys' entries from the section; their leases stay.
void DeleteCdkeys(PoolFile& file, const QString& section, const QStringList& entryNames);

// Removes the accounts' entries from the section and, for each account that
// is leased, the lessee's "ID_UseTime" stamp; the lease entries stay.
void DeleteAccounts(PoolFile& file, const QString& section, const QStringList& entryNames);

// Ends the key's lease; the key and its flag stay.
void ReleaseCdkey(PoolFile& file, const QString& entryName);

// Ends the account's lease and removes the lessee's "ID_UseTime" stamp; the
// account stays.
void ReleaseAccount(PoolFile& file, const QString& section, const QString& entryName);

// "abcdef" -> "a*c*e*": every second character replaced, length kept.
QString MaskPassword(const QString& password);

} // namespace OperatorEdits
