#pragma once

#include <functional>

class PellixServer;

// What every start does once it holds the single-instance lock and has made
// its application object (QCoreApplication headless, QApplication in the
// window module): the log file beside the executable, the --debug-secrets
// switch, the open-file limit and the codec check, then the server itself.
// `serve` attaches a view (or none) and runs the event loop. Returns the
// exit code. Headless it runs in the executable, with a window in the window
// module: each process runs it from one copy of the core only.
int RunServer(int argc, char** argv, const std::function<void(PellixServer&)>& serve);
