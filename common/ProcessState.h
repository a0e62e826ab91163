#pragma once

#include <QString>
#include <atomic>

// What every part of a run shares: where the room's files are, the site
// code fixed at build time, and whether the window has been shown.
struct ProcessState {
    QString exePath;    // executable folder with a trailing separator
    QString siteCode;   // fixed at build time

    std::atomic<bool> windowShown{false};

    QString filePath(const QString& name) const { return exePath + name; }
};
