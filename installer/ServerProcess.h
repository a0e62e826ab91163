#pragma once

#include <QString>
#include <chrono>
#include <sys/types.h>

// The server process as the installer sees it: found through the PID in the
// single-instance lock file, stopped with SIGTERM, started detached.

// PID of the process holding the server's lock, or 0 when none runs.
pid_t RunningServerPid();

// Sends SIGTERM and waits until the process has let go of the lock and ended.
// False when it is still there after `bound`; it is then left running.
bool StopServer(pid_t pid, std::chrono::milliseconds bound);

// Starts `folder`/`exeName` in `folder`, in a session of its own, standard
// input from /dev/null, standard output and error inherited. Throws
// PellixError when it cannot be started.
pid_t StartServerDetached(const QString& folder, const QString& exeName);

enum class StartOutcome { TookLock, Ended, TimedOut };

// Waits until the started child holds the server's lock, ends, or `bound`
// passes.
StartOutcome WaitForServerLock(pid_t child, std::chrono::milliseconds bound);

// Ends a child that failed to start properly (SIGTERM, then SIGKILL) and
// reaps it.
void EndChild(pid_t child);
