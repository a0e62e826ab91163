// pellix-crash-check: the C++ half of tools/crash-check (see crash-states).
//
//   pellix-crash-check prepare WORKLOAD FOLDER      the files a workload starts from
//   pellix-crash-check run WORKLOAD FOLDER MARKS    the workload (run it under fs-trace)
//   pellix-crash-check describe                     reads folders, one a line, from
//                                                   stdin; one JSON line each on stdout
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "tools/crash-check/CrashStateReport.h"
#include "tools/crash-check/CrashWorkloads.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetDebugSink([](const QString&) {});
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.size() == 3 && args[0] == QLatin1String("prepare"))
            return PrepareCrashWorkload(args[1], args[2]) ? 0 : 2;
        if (args.size() == 4 && args[0] == QLatin1String("run"))
            return RunCrashWorkload(args[1], args[2], args[3]) ? 0 : 2;
        if (args.size() == 1 && args[0] == QLatin1String("describe")) {
            std::string folder;
            while (std::getline(std::cin, folder)) {
                const QByteArray line = DescribeCrashState(QString::fromStdString(folder)) + '\n';
                std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
                std::fflush(stdout);
            }
            return 0;
        }
    } catch (const PellixError& error) {
        std::fprintf(stderr, "pellix-crash-check: %s\n", qPrintable(error.message()));
        return 1;
    }
    std::fprintf(stderr, "usage: pellix-crash-check prepare|run WORKLOAD FOLDER [MARKS] | describe\n");
    return 2;
}
