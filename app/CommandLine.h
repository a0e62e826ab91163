#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// What the command line asks for, read before any application object is
// made: --help and --version must answer on a machine without a display,
// and a mistyped option must not start a server.
//
// A new option is a member here, its QCommandLineOption in
// ParseCommandLine(), and what main() does with it.
struct CommandLine {
    enum class Action { Serve, ShowHelp, ShowVersion, Refuse, SetWebPassword, RollBack };

    Action action = Action::Serve;
    bool headless = false;        // --headless
    bool debugSecrets = false;    // --debug-secrets
    bool platformGiven = false;   // Qt's -platform: the window knows where to go
    QString rollBackArchive;      // RollBack: the archive the operator names
    // ShowHelp, ShowVersion: the text for stdout. Refuse: the complaint and
    // the usage, for stderr.
    QString output;

    // 0 for help and version, 2 for a command line that is refused (as
    // command-line tools do), 0 otherwise.
    int exitCode() const { return action == Action::Refuse ? 2 : 0; }
};

// `arguments` as the process got them (the program first). Qt's own window
// options (-platform, -style, ...) are taken and left to the window's
// application object.
CommandLine ParseCommandLine(const QStringList& arguments, const QString& version);
CommandLine ParseCommandLine(int argc, char** argv, const QString& version);

// A window can be shown: the environment names a display (DISPLAY,
// WAYLAND_DISPLAY) or a Qt platform (QT_QPA_PLATFORM). `variable` reads one
// variable; empty counts as unset.
bool DisplayNamed(const std::function<QByteArray(const char*)>& variable);
