#include "BuildConfig.h"
#include "app/JournalStderr.h"
#include "app/PellixCoreApplication.h"
#include "app/PellixServer.h"
#include "app/ServerRun.h"
#include "app/TerminationSignals.h"
#include "app/WindowModule.h"
#include "common/PellixError.h"
#include "common/SingleInstanceLock.h"

#include <cstdio>
#include <optional>

// The version embedded in this executable (its .pellix_version section).
extern const char kPellixFileVersion[];

// The executable links the server only (Qt Core, Network, WebSockets): a
// server started with --headless maps no Qt Gui, Widgets or display
// library. The window and the tray live in the window module beside it,
// loaded only when a window is wanted. That module carries its own copy of
// the core and runs the whole server; this file touches none of the core's
// state before handing over, so one process never runs two copies of it.
int main(int argc, char** argv)
{
    KeepStderrOutOfJournal();

    // The module is loaded before the lock is taken: a start that cannot
    // show its window ends without ever holding the lock, so the update
    // installer, which waits for the new server to take it, sees it end and
    // puts the previous release back.
    const bool headless = HeadlessRequested(argc, argv);
    std::optional<WindowModule> window;
    if (!headless) {
        try {
            window.emplace(WindowModulePath(), QString::fromLatin1(kPellixFileVersion));
        } catch (const PellixError& error) {
            std::fprintf(stderr, "Pellix: %s (the server runs without a window: Pellix --headless)\n",
                         error.message().toLocal8Bit().constData());
            return 1;
        }
    }

    SingleInstanceLock lock(QLatin1String(ServerLockName), MachineLockFolder());
    if (!lock.acquired()) {
        if (lock.refusal().isEmpty())
            return 0;   // another copy runs: end silently
        std::fprintf(stderr, "Pellix: %s\n", lock.refusal().toLocal8Bit().constData());
        return 1;
    }
    if (window)
        return window->run(argc, argv);

    // Without a window the server runs on a QCoreApplication: Qt Gui, its
    // platform plugin and the display are never touched.
    KeepHeadlessForChildren();   // a self-update restarts the server headless too
    PellixCoreApplication app(argc, argv);
    return RunServer(argc, argv, [](PellixServer& server) {
        TerminationSignals termination([&server] {
            server.stop();
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
    });
}
