#pragma once

#include "pool/PoolRows.h"

#include <QString>
#include <QStringList>
#include <vector>

// A typed key line that passed, as the store keeps it.
struct CdkeyToStore {
    QString entryName;   // the key's scrambled form
    bool enabled = true;
};

struct SortedCdkeyLines {
    SavedLines saved;
    std::vector<CdkeyToStore> keys;   // one per written line, in order
};

// Sorts the operator's typed lines for a CD-key section, whichever store
// keeps it: a line that fails the key form check of the section's game, or
// that the codec cannot hold, is dropped; the others are kept under their
// scrambled form with the check state of a listed row whose key equals the
// line without regard to letter case, enabled otherwise. `listed` is what
// the view shows. Writes the debug lines of the save.
SortedCdkeyLines SortCdkeyLines(const QString& section, const QStringList& lines, const std::vector<CdkeyRow>& listed);
