#include "BuildConfig.h"
#include "app/JournalStderr.h"
#include "app/PellixCoreApplication.h"
#include "app/PellixServer.h"
#include "app/ServerRun.h"
#include "app/TerminationSignals.h"
#include "app/WindowModule.h"
#include "common/PellixError.h"
#include "common/SingleInstanceLock.h"
#include "installer/SwapRecovery.h"
#include "update/OperatorRollBack.h"
#include "update/UpdateSettings.h"

#include <cstdio>
#include <cstring>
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

    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Pellix %s\n", kPellixFileVersion);
        if (const QString line = DevelopmentKeyLine(); !line.isEmpty())
            std::printf("%s\n", line.toLocal8Bit().constData());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--roll-back") == 0)
        return RollBackTo(QString::fromLocal8Bit(argv[2]));

    // A release swap a power cut interrupted is undone before any file of
    // the release is loaded: the module beside a new executable could be
    // the old one.
    try {
        for (const QString& line : RecoverInterruptedSwapAtServerStart(QString::fromLocal8Bit(ExecutableFolder().c_str())))
            std::fprintf(stderr, "Pellix: %s\n", line.toLocal8Bit().constData());
    } catch (const PellixError& error) {
        std::fprintf(stderr, "Pellix: %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }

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
    if (!lock.acquired())
        return 0;   // another copy runs: end silently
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
