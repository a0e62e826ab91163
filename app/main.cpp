#include "BuildConfig.h"
#include "app/JournalStderr.h"
#include "app/MainWindow.h"
#include "app/PellixApplication.h"
#include "app/PellixCoreApplication.h"
#include "app/PellixServer.h"
#include "app/TerminationSignals.h"
#include "common/AnsiCodec.h"
#include "common/DebugLog.h"
#include "common/LogFile.h"
#include "common/OpenFileLimit.h"
#include "common/PellixError.h"
#include "common/ProcessState.h"
#include "common/SingleInstanceLock.h"

#include <QDir>
#include <memory>

#include <cstring>

namespace {

// --debug-secrets: stderr shows the clear debug lines, for a developer at a
// terminal. Without it stderr gets the masked lines of pellix.log, since the
// session's journal keeps whatever a desktop-started server writes there.
bool WantsClearDebugLines(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], DebugSecretsSwitch) == 0)
            return true;
    return false;
}

} // namespace


int main(int argc, char** argv)
{
    KeepStderrOutOfJournal();
    SingleInstanceLock lock(QLatin1String(ServerLockName), MachineLockFolder());
    if (!lock.acquired())
        return 0;   // another copy runs: end silently

    ProcessState state;
    state.SiteCode = QString::fromUtf8(BuildConfig::SiteCode);

    // Without a window the server runs on a QCoreApplication: Qt Gui, its
    // platform plugin and the display are never touched.
    const bool headless = HeadlessRequested(argc, argv);
    if (headless)
        KeepHeadlessForChildren();   // a self-update restarts the server headless too
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<PellixCoreApplication>(argc, argv);
    else
        app = std::make_unique<PellixApplication>(argc, argv);
    // The debug lines also go to a rotating file beside the executable, for
    // the operator to send when something goes wrong.
    SetDebugLogFile(std::make_shared<LogFile>(
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(LogFileName))));
    if (WantsClearDebugLines(argc, argv)) {
        SetDebugSecretsShown(true);
        DebugLog(0, QStringLiteral("debug : %1 given: stderr shows passwords, keys and account IDs in clear; "
                                   "do not keep it, pellix.log has the masked lines")
                        .arg(QLatin1String(DebugSecretsSwitch)));
    }
    DebugLog(0, RaiseOpenFileLimit());
    try {
        EnsureAnsiCodecAvailable();
    } catch (const PellixError& error) {
        DebugLog(0, error.message());
        return 1;
    }

    PellixServer server(state);
    if (headless) {
        TerminationSignals termination([&server] {
            server.stop();
            QCoreApplication::quit();
        });
        app->exec();
        return 0;
    }
    MainWindow window(server);
    TerminationSignals termination([&window] { window.quit(); });
    window.show();
    app->exec();
    return 0;
}
