#include "app/PellixApplication.h"
#include "common/ProcessExcept.h"

PellixApplication::PellixApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Pellix"));
    // Hiding the window to the tray must not end the program.
    setQuitOnLastWindowClosed(false);
}

bool PellixApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ProcessExcept(error);
    }
    return false;
}
