#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class ZipReader;
struct ZipEntry;

// What the installer will take out of an update archive.
struct PlannedEntry {
    const ZipEntry* entry = nullptr;   // owned by the reader
    QString relativePath;              // inside the server's folder, "/" separated
    bool isDirectory = false;
};

struct InstallPlan {
    std::vector<PlannedEntry> entries;   // archive order
    QStringList leftOut;                 // room files named in the archive, never written
};

// Checks an update archive before anything on disk changes: every entry name
// stays inside the folder, no name appears twice, and the archive holds the
// server executable itself at its top level. The room's own files (pool,
// settings, catalogue) are left out of the plan, whatever the archive says.
// Throws PellixError with the reason.
InstallPlan PlanInstall(const ZipReader& archive, const QString& serverFileName);

// True for the files that belong to the room and not to the release.
bool IsRoomFile(const QString& relativePath);
