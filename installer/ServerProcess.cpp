/*
 * Finds, stops and starts the server process for the installer, polling every 50 ms against a
 * steady clock. The running server is whichever PID holds the server's lock file. StopServer sends
 * SIGTERM and waits until that PID has both left the lock and ended. StartServerDetached spawns
 * the executable in a session of its own, and WaitForServerLock then watches whether that child
 * takes the lock, exits or runs out of time. EndChild ends and reaps a child that never took the
 * lock.
 */
#include "installer/ServerProcess.h"
#include "installer/FileOps.h"
#include "installer/InstallerPaths.h"

#include "common/PellixError.h"
#include "common/SingleInstanceLock.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPoll{50};

// A process that has ended but is not yet reaped by its parent counts as
// gone: it holds no files and runs no code.
bool processGone(pid_t pid)
{
    // Signal 0 only probes the PID. ESRCH means no such process; any other failure, such as EPERM,
    // means it still exists.
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    // The process still exists, so its state letter decides. An unreadable stat file means it
    // vanished in the meantime.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state is read after the last ')', because the command name in parentheses may itself
    // hold ')' or spaces. For example, in "123 (a) b) Z 1", the 'Z' sits two bytes after the final
    // ')'.
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

} // namespace

pid_t RunningServerPid()
{
    return pid_t(SingleInstanceLock::holderPid(ServerLockFile()));
}

bool StopServer(pid_t pid, std::chrono::milliseconds bound)
{
    // ESRCH means the process has already ended, which is not an error; the loop below then finds
    // it gone.
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH)
        throw PellixError(QStringLiteral("Unable to stop the server (PID %1) : %2").arg(pid).arg(SystemErrorText()));
    const auto deadline = Clock::now() + bound;
    for (;;) {
        // Both conditions must hold: the lock no longer names this PID, and the process itself is
        // gone.
        if (RunningServerPid() != pid && processGone(pid))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
}

pid_t StartServerDetached(const QString& folder, const QString& exeName)
{
    const QByteArray program = QFile::encodeName(folder + QLatin1Char('/') + exeName);
    const QByteArray workFolder = QFile::encodeName(folder);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Only standard input is redirected; standard output and error stay inherited from the
    // installer.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, workFolder.constData());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask and default handlers for every signal keep the server from inheriting what the
    // installer blocked or ignored. SETSID detaches it from the installer's session.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* argv[] = {const_cast<char*>(program.constData()), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error code rather than setting errno, so the code is copied into
    // errno for SystemErrorText.
    const int rc = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        errno = rc;
        throw PellixError(QStringLiteral("Unable to start %1 : %2").arg(QFile::decodeName(program), SystemErrorText()));
    }
    return pid;
}

StartOutcome WaitForServerLock(pid_t child, std::chrono::milliseconds bound)
{
    const auto deadline = Clock::now() + bound;
    for (;;) {
        // The lock is checked before waitpid, so a child that took the lock counts as started.
        if (RunningServerPid() == child)
            return StartOutcome::TookLock;
        int status = 0;
        // With WNOHANG this reaps the child if it has exited, so an Ended child needs no further
        // wait.
        if (::waitpid(child, &status, WNOHANG) == child)
            return StartOutcome::Ended;
        if (Clock::now() >= deadline)
            return StartOutcome::TimedOut;
        std::this_thread::sleep_for(kPoll);
    }
}

void EndChild(pid_t child)
{
    int status = 0;
    // The child already exited and has just been reaped, so there is nothing left to signal.
    if (::waitpid(child, &status, WNOHANG) == child)
        return;
    ::kill(child, SIGTERM);
    // SIGTERM gets two seconds of grace; after that SIGKILL and a blocking waitpid leave no zombie
    // behind.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return;
        std::this_thread::sleep_for(kPoll);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}
