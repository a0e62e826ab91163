#include "app/ServerRun.h"
#include "app/CommandLine.h"
#include "app/PellixServer.h"
#include "app/WebConsoleAttach.h"

#include "BuildConfig.h"
#include "common/AnsiCodec.h"
#include "common/DebugLog.h"
#include "common/LogFile.h"
#include "common/OpenFileLimit.h"
#include "common/PellixError.h"
#include "common/ProcessState.h"
#include "update/UpdateSettings.h"
#include "web/WebConsole.h"

#include <QCoreApplication>
#include <QDir>

#include <memory>

int RunServer(int argc, char** argv, const std::function<void(PellixServer&)>& serve)
{
    // Qt's own warnings carry text from outside too (a peer's address, a
    // URL): they go the way of our lines, masked and escaped.
    InstallQtMessageHandler();
    ProcessState state;
    state.siteCode = QString::fromUtf8(BuildConfig::SiteCode);

    // The debug lines also go to a rotating file beside the executable, for
    // the operator to send when something goes wrong.
    SetDebugLogFile(std::make_shared<LogFile>(
        QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(LogFileName))));
    // --debug-secrets: stderr shows the clear debug lines, for a developer at
    // a terminal. Without it stderr gets the masked lines of pellix.log, since
    // the session's journal keeps whatever a desktop-started server writes there.
    if (ParseCommandLine(argc, argv, QString()).debugSecrets) {
        SetDebugSecretsShown(true);
        DebugLog(0, QStringLiteral("debug : %1 given: stderr shows passwords, keys and account IDs in clear; "
                                   "do not keep it, pellix.log has the masked lines")
                        .arg(QLatin1String(DebugSecretsSwitch)));
    }
    DebugLog(0, RaiseOpenFileLimit());
    if (const QString line = DevelopmentKeyLine(); !line.isEmpty())
        DebugLog(0, line);
    try {
        EnsureAnsiCodecAvailable();
    } catch (const PellixError& error) {
        DebugLog(0, error.message());
        return 1;
    }

    PellixServer server(state);
    // Off unless cdset.ini's [web] enables it; windowed and headless alike.
    const std::unique_ptr<WebConsole> web = AttachWebConsole(server, BuildConfig::FileVersion);
    serve(server);
    return 0;
}
