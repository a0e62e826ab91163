#include "installer/Installer.h"

#include <QCoreApplication>
#include <QStringList>

// The update installer. The server writes it beside itself from its resource
// "UPDATE" and starts it as: cdup <server file name> <archive file name>.
int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return RunInstaller(arguments);
}
