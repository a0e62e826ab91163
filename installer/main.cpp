#include "common/DebugLog.h"
#include "common/LogFile.h"
#include "installer/Installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

// The update installer. The server writes it beside itself from its resource
// "UPDATE" and starts it as: cdup <server file name> <archive file name>;
// the operator's roll-back runs it as cdup --roll-back <server> <archive>.
int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Run in the server's folder: its steps join the server's log file there.
    if (arguments.size() == 2 || (arguments.size() == 3 && arguments[0] == QLatin1String(RollBackSwitch)))
        SetDebugLogFile(std::make_shared<LogFile>(QDir::current().filePath(QLatin1String(LogFileName))));
    return RunInstaller(arguments);
}
