/*
 * Builds the web console from cdset.ini's [web] section and connects it to a running server. The
 * settings are read first and their complaints are logged. A Services bundle of lambdas then gives
 * the console live views of the server's pool store, security settings, history folder, refusal
 * counts and status. The dispatcher's refusal and query hooks are pointed at the console only
 * after it listens. Every lambda holds the server by reference, so the server must outlive the
 * console.
 */
#include "app/WebConsoleAttach.h"

#include "app/PellixServer.h"
#include "app/RefusalNotices.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ProcessState.h"
#include "history/HistoryWriter.h"
#include "pool/PoolStore.h"
#include "pool/postgres/PgPoolStore.h"
#include "service/CdkeyDispatcher.h"
#include "service/ClientService.h"
#include "settings/SecuritySettings.h"
#include "web/WebConsole.h"
#include "web/WebSettings.h"

std::unique_ptr<WebConsole> AttachWebConsole(PellixServer& server, const char* version)
{
    const QString cdsetPath = server.state().filePath(QStringLiteral("cdset.ini"));
    QStringList complaints;
    const WebSettings settings = ReadWebSettings(cdsetPath, &complaints);
    for (const QString& line : complaints)
        DebugLog(0, QStringLiteral("web : ") + line);
    // A disabled console yields nullptr, and its complaints have already been logged above.
    if (!settings.enabled)
        return nullptr;

    WebConsole::Services services;
    services.store = &server.poolStore();
    services.cdsetPath = cdsetPath;
    services.clock = &SystemClock::instance();
    services.security = [&server]() -> const SecuritySettings& { return server.clientService().securitySettings(); };
    services.sources.historyFolder = server.history().folder();
    services.sources.accountPools = [&server] {
        return server.gameLists() ? server.gameLists()->autoLoginGames : QStringList();
    };
    services.sources.refusalsToday = [&server] { return server.refusals().watch().countsToday(); };
    const QString versionText = QString::fromLatin1(version);
    services.sources.facts = [&server, versionText] {
        StatusFacts f;
        const StoreStatus store = server.poolStore().status();
        f.storeWord = store.word;
        f.storeAvailable = store.available;
        f.storeShared = store.shared;
        ClientService& service = server.clientService();
        f.securityWord = SecurityModeWord(service.securitySettings());
        // When more than one mode is set, WebSocket wins over multicast and multicast wins over
        // broadcast.
        f.replyChannel = service.state().webSocketMode     ? QStringLiteral("WebSocket")
                         : service.state().multicastEnabled ? QStringLiteral("multicast")
                                                            : QStringLiteral("broadcast");
        f.webSocketClients = service.webSocketClientCount();
        f.version = versionText;
        return f;
    };
    services.sources.rooms = [&server] {
        std::vector<ChainRoomFigure> rooms;
        // Chain rooms exist only on the Postgres-backed store; any other store gives an empty
        // list.
        if (const auto* shared = qobject_cast<PgPoolStore*>(&server.poolStore()))
            for (const PgPoolStore::ChainRoom& r : shared->chainRooms())
                rooms.push_back({r.name, r.leases, r.alive});
        return rooms;
    };

    auto console = std::make_unique<WebConsole>(std::move(services));
    try {
        console->listen(settings);
    } catch (const PellixError& error) {
        DebugLog(0, error.message());
        // If the port cannot be opened, the console is destroyed with its unique_ptr before any
        // dispatcher hook is set, so nothing is left pointing at it.
        return nullptr;
    }
    // The refusals go on to the server's own bookkeeping as before; the
    // console only counts them.
    WebConsole* web = console.get();
    CdkeyDispatcher& dispatcher = server.clientService().dispatcher();
    // These hooks keep a raw pointer to the console, so the caller must keep the returned object
    // alive as long as the dispatcher can still call them.
    dispatcher.setRefusalSink([&server, web](const RefusedRequest& refusal) {
        server.refusals().refused(refusal);
        web->metrics().noteRefusal(refusal.pool, RefusalReasonName(refusal.reason));
    });
    dispatcher.setQueryObserver([web](uint32_t elapsedMs) { web->metrics().noteQuery(elapsedMs); });
    return console;
}
