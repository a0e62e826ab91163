#include "BuildConfig.h"
#include "app/CommandLine.h"
#include "app/JournalStderr.h"
#include "app/PellixCoreApplication.h"
#include "app/PellixServer.h"
#include "app/ServerRun.h"
#include "app/TerminationSignals.h"
#include "app/WebPasswordCommand.h"
#include "app/WindowModule.h"
#include "common/PellixError.h"
#include "common/SingleInstanceLock.h"
#include "installer/SwapRecovery.h"
#include "update/OperatorRollBack.h"
#include "update/UpdateSettings.h"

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

    // Read before any application object exists: --help and --version answer
    // without a display, and a command line with a mistake starts nothing.
    const CommandLine command = ParseCommandLine(argc, argv, QString::fromLatin1(kPellixFileVersion));
    switch (command.action) {
    case CommandLine::Action::ShowHelp:
        std::fputs(command.output.toLocal8Bit().constData(), stdout);
        return command.exitCode();
    case CommandLine::Action::ShowVersion:
        std::fputs(command.output.toLocal8Bit().constData(), stdout);
        if (const QString line = DevelopmentKeyLine(); !line.isEmpty())
            std::printf("%s\n", line.toLocal8Bit().constData());
        return command.exitCode();
    case CommandLine::Action::SetWebPassword:
        return RunWebPasswordCommand();
    case CommandLine::Action::RollBack:
        return RollBackTo(command.rollBackArchive);
    case CommandLine::Action::Refuse:
        std::fputs(command.output.toLocal8Bit().constData(), stderr);
        return command.exitCode();
    case CommandLine::Action::Serve:
        break;
    }

    // A windowed start where no display is named would end in Qt's abort
    // at its platform plugin; the same server runs without a window instead.
    bool headless = command.headless || HeadlessRequested(argc, argv);
    if (!headless && !command.platformGiven && !DisplayNamed([](const char* name) { return qgetenv(name); })) {
        std::fputs("Pellix: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset): "
                   "running without a window, as Pellix --headless does\n", stderr);
        headless = true;
    }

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
