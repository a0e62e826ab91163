/*
 * Reads the arguments into a CommandLine without an application object. Qt's own window options
 * are registered, mostly hidden, so they parse instead of being refused. The result is then
 * decided in a fixed order: a parse error, help, version, any positional argument, the two
 * one-shot actions, and only then the serve flags. DisplayNamed() lets the caller decide between a
 * window and headless from the environment alone.
 */
#include "app/CommandLine.h"
#include "common/DebugLog.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {

// The options QGuiApplication and QApplication read themselves: taken here
// so a windowed start keeps them, and otherwise ignored.
const char* const kQtValueOptions[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                       "qwindowgeometry", "qwindowicon", "qwindowtitle", "style",
                                       "stylesheet", "display", "geometry", "session"};
// Qt's switches take no value, unlike the options above.
const char* const kQtSwitches[] = {"reverse", "nograb", "dograb", "widgetcount"};

} // namespace

CommandLine ParseCommandLine(const QStringList& arguments, const QString& version)
{
    QCommandLineParser parser;
    // Qt's window options are single-dash words (-platform offscreen).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "The key server of a PC room: leases CD keys and accounts to the room's PCs.\n"
        "Without --headless it shows its window and tray icon; without a display it runs as --headless does."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
        QStringLiteral("Run without a window or tray icon (no display needed); SIGTERM or SIGINT ends it."));
    const QCommandLineOption debugSecrets(QString::fromLatin1(DebugSecretsSwitch).mid(2),
        QStringLiteral("Show passwords, keys and account IDs in clear on stderr (pellix.log stays masked)."));
    const QCommandLineOption setWebPassword(QStringLiteral("set-web-password"),
        QStringLiteral("Ask for the web console's password and store its salted hash in cdset.ini, then end."));
    const QCommandLineOption rollBack(QStringLiteral("roll-back"),
        QStringLiteral("Install this update archive of the folder although its release is older (the operator's roll-back), then end."),
        QStringLiteral("archive"));
    parser.addOption(headless);
    parser.addOption(debugSecrets);
    parser.addOption(setWebPassword);
    parser.addOption(rollBack);
    // Registered with help text, and kept aside so platformGiven can be read. The loop below skips
    // it, so it is not added twice.
    QCommandLineOption platform(QStringLiteral("platform"),
        QStringLiteral("The Qt platform of the window (e.g. offscreen)."), QStringLiteral("name"));
    parser.addOption(platform);
    for (const char* name : kQtValueOptions) {
        if (QLatin1String(name) == QLatin1String("platform"))
            continue;
        // Accepted so a windowed start does not fail to parse; their values are never read here.
        QCommandLineOption option(QLatin1String(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kQtSwitches) {
        QCommandLineOption option{QString::fromLatin1(name)};
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // Without an application object the parser cannot know the program's name.
    const QString usage = parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("Pellix"));
    CommandLine command;
    // parse() rather than process(), so an error is returned instead of ending the process. An
    // unknown option refuses the start with exit code 2.
    if (!parser.parse(arguments)) {
        command.action = CommandLine::Action::Refuse;
        command.output = QStringLiteral("Pellix: %1\n\n").arg(parser.errorText()) + usage;
        return command;
    }
    // Qt 6 adds --help-all beside --help.
    if (parser.isSet(help) || parser.optionNames().contains(QStringLiteral("help-all"))) {
        command.action = CommandLine::Action::ShowHelp;
        command.output = usage;
        return command;
    }
    if (parser.isSet(versionOption)) {
        command.action = CommandLine::Action::ShowVersion;
        command.output = QStringLiteral("Pellix %1\n").arg(version);
        return command;
    }
    // A stray word refuses the start even when every option is valid.
    if (!parser.positionalArguments().isEmpty()) {
        command.action = CommandLine::Action::Refuse;
        command.output = QStringLiteral("Pellix: unexpected argument '%1'.\n\n").arg(parser.positionalArguments().first())
            + usage;
        return command;
    }
    // Checked before roll-back, so when both are given the password is set and the archive is
    // ignored.
    if (parser.isSet(setWebPassword)) {
        command.action = CommandLine::Action::SetWebPassword;
        return command;
    }
    if (parser.isSet(rollBack)) {
        command.action = CommandLine::Action::RollBack;
        command.rollBackArchive = parser.value(rollBack);
        return command;
    }
    // The serve flags are filled only when no other action was chosen.
    command.headless = parser.isSet(headless);
    command.debugSecrets = parser.isSet(debugSecrets);
    command.platformGiven = parser.isSet(platform);
    return command;
}

CommandLine ParseCommandLine(int argc, char** argv, const QString& version)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return ParseCommandLine(arguments, version);
}

bool DisplayNamed(const std::function<QByteArray(const char*)>& variable)
{
    // The first variable set to a non-empty value decides.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!variable(name).isEmpty())
            return true;
    return false;
}
