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
#include "common/PellixError.h"
#include "common/ProcessState.h"
#include "common/SingleInstance.h"

#include <QDir>
#include <memory>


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
    SetDebugLogFile(std::make_shared<RotatingLogFile>(
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(LogFileName))));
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
    TfVarnokCdkey window(server);
    TerminationSignals termination([&window] { window.Exit1Click(); });
    window.show();
    app->exec();
    return 0;
}
