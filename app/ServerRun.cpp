#include "app/ServerRun.h"
#include "app/PellixServer.h"

#include "BuildConfig.h"
#include "common/AnsiCodec.h"
#include "common/DebugLog.h"
#include "common/LogFile.h"
#include "common/OpenFileLimit.h"
#include "common/PellixError.h"
#include "common/ProcessState.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>
#include <memory>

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
    serve(server);
    return 0;
}
