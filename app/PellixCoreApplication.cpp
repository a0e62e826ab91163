/*
 * Sets up the windowless application object and decides whether a start runs headless. Either a
 * --headless argument or an inherited PELLIX_HEADLESS that equals exactly "1" selects it, and
 * KeepHeadlessForChildren sets that variable so that processes started later inherit it.
 */
#include "app/PellixCoreApplication.h"
#include "common/ProcessExcept.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kHeadlessVariable = "PELLIX_HEADLESS";
}

PellixCoreApplication::PellixCoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Pellix"));
}

bool PellixCoreApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ProcessExcept(error);
    }
    return false;
}

bool HeadlessRequested(int argc, char** argv)
{
    // argv[0] is the program itself, so the scan starts at 1.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    const char* inherited = std::getenv(kHeadlessVariable);
    return inherited && std::strcmp(inherited, "1") == 0;
}

void KeepHeadlessForChildren()
{
    ::setenv(kHeadlessVariable, "1", 1);
}
