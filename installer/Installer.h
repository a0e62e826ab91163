#pragma once

#include <QStringList>
#include <chrono>

// How long the installer waits for the old server to end and for the new
// one to take the single-instance lock.
struct InstallerTimings {
    std::chrono::milliseconds stopBound{8000};
    std::chrono::milliseconds startBound{5000};
};

// cdup <server file name> <archive file name>, run in the server's folder:
// checks the archive, stops the running server, swaps the release's files in,
// starts the new server and puts the old release back when the new one does
// not come up. Returns the process exit code (0 only when the new server
// runs). Each step is one line on stderr.
int RunInstaller(const QStringList& arguments, const InstallerTimings& timings = {});
