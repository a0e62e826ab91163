#pragma once

#include <QStringList>
#include <chrono>

// How long the installer waits for the old server to end and for the new
// one to take the single-instance lock.
struct InstallerTimings {
    std::chrono::milliseconds stopBound{8000};
    std::chrono::milliseconds startBound{5000};
};

// cdup [--roll-back] <server file name> <archive file name>, run in the
// server's folder: checks the archive against its signed release statement
// (and, unless --roll-back, that its release number is above the highest
// installed one), stops the running server, stops the running server, swaps the release's files in,
// starts the new server and puts the old release back when the new one does
// not come up. Returns the process exit code (0 only when the new server
// runs). Each step is one line on stderr. A new release is recorded as the
// highest installed; --roll-back (the operator's own command) installs an
// older release and leaves that record as it is, so the release it replaced
// is not offered again.
int RunInstaller(const QStringList& arguments, const InstallerTimings& timings = {});

// Written by the installer once the new server serves: the version it
// installed, for that server to announce once and remove.
inline constexpr char InstalledMarkerFileName[] = ".pellix-installed";
inline constexpr char RollBackSwitch[] = "--roll-back";
