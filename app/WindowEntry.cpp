#include "app/WindowEntry.h"
#include "app/MainWindow.h"
#include "app/PellixApplication.h"
#include "app/PellixServer.h"
#include "app/ServerRun.h"
#include "app/TerminationSignals.h"

// The window module's entry: the same server as a headless start, on a
// QApplication, with the window and the tray attached to it.
extern "C" __attribute__((visibility("default"))) int pellixRunWindow(int argc, char** argv)
{
    PellixApplication app(argc, argv);
    return RunServer(argc, argv, [](PellixServer& server) {
        MainWindow window(server);
        TerminationSignals termination([&window] { window.quit(); });
        window.show();
        QCoreApplication::exec();
    });
}
