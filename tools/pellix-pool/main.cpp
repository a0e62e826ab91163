// pellix-pool: moves a room's pool between its List.ini and the chain's
// shared pool in PostgreSQL.
//
//   pellix-pool import List.ini [--dry-run]   List.ini -> shared pool
//   pellix-pool export List.ini [--force]     shared pool -> List.ini (this room's view)
//
// The database and the room come from the "pool" section of cdset.ini (in
// the current folder, or --settings PATH), or from --connection and --room.
// The password comes from a pgpass file, never from the command line.
//
// Exit status: 0 done; 3 done, but some entries were not imported (listed);
// 1 nothing done (bad arguments, no database, an existing file to export to).
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/IniFile.h"
#include "common/SafeFile.h"
#include "pool/postgres/PgImport.h"
#include "pool/postgres/PgPoolStore.h"
#include "pool/postgres/PgRoomList.h"
#include "settings/PoolSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

namespace {

void Print(FILE* to, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

int Fail(const QString& message)
{
    Print(stderr, QStringLiteral("pellix-pool: %1\n").arg(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Moves a room's pool between its List.ini and the chain's shared pool.\n"
        "  import LIST_INI   brings keys, accounts and the room's current leases into the shared pool\n"
        "  export LIST_INI   writes the shared pool with this room's leases as a List.ini"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("import or export"));
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("the List.ini to read or write"));
    const QCommandLineOption settingsOption(QStringLiteral("settings"),
        QStringLiteral("cdset.ini with the \"pool\" section (default: cdset.ini here)"), QStringLiteral("path"),
        QStringLiteral("cdset.ini"));
    const QCommandLineOption roomOption(QStringLiteral("room"), QStringLiteral("the room (instead of cdset.ini's)"),
                                        QStringLiteral("name"));
    const QCommandLineOption connectionOption(QStringLiteral("connection"),
        QStringLiteral("libpq connection string (instead of cdset.ini's)"), QStringLiteral("string"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"), QStringLiteral("import: report only, change nothing"));
    const QCommandLineOption forceOption(QStringLiteral("force"), QStringLiteral("export: replace an existing file"));
    parser.addOptions({settingsOption, roomOption, connectionOption, dryRunOption, forceOption});
    parser.process(app);

    const QStringList args = parser.positionalArguments();
    if (args.size() != 2 || (args[0] != QLatin1String("import") && args[0] != QLatin1String("export")))
        return Fail(QStringLiteral("usage: pellix-pool import|export LIST_INI (see --help)"));
    const bool import = args[0] == QLatin1String("import");
    const QString listPath = args[1];

    const PoolSettings settings = ReadPoolSettings(parser.value(settingsOption));
    PgPoolConfig config;
    config.connection = parser.isSet(connectionOption) ? parser.value(connectionOption) : settings.connection;
    config.room = parser.isSet(roomOption) ? parser.value(roomOption) : settings.room;
    config.queryTimeoutMs = 60000;   // an import of a large file is one long transaction
    if (config.connection.isEmpty() || config.room.isEmpty())
        return Fail(QStringLiteral("no database or no room: give --connection and --room, or a cdset.ini with "
                                   "\"connection\" and \"room\" in its pool section"));

    // The store's lines (connected, a password refused) go to stderr.
    SetDebugSink([](const QString& line) { Print(stderr, line + QLatin1Char('\n')); });
    try {
        PgPoolStore store(config, SystemClock::instance());
        if (!store.connectNow())
            return Fail(store.status().detail);
        if (import) {
            if (!QFileInfo(listPath).isFile())
                return Fail(QStringLiteral("%1 does not exist").arg(listPath));
            const IniFile list(listPath);
            const bool dryRun = parser.isSet(dryRunOption);
            const ImportReport report = ImportRoomList(*store.connection(), config.room, list, dryRun);
            Print(stdout, report.text(config.room));
            if (dryRun)
                Print(stdout, QStringLiteral("Dry run: nothing was changed.\n"));
            return report.complete() ? 0 : 3;
        }
        if (QFileInfo::exists(listPath) && !parser.isSet(forceOption))
            return Fail(QStringLiteral("%1 exists; --force replaces it").arg(listPath));
        const IniFile list = ReadRoomList(*store.connection(), store.roomId());
        WriteFileAtomically(listPath, list.serialize());
        Print(stdout, QStringLiteral("Room %1: %2 sections written to %3\n")
                          .arg(config.room)
                          .arg(list.sectionNames().size())
                          .arg(listPath));
        return 0;
    } catch (const std::exception& error) {
        return Fail(ErrorMessage(error));
    }
}
