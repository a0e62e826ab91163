/*
 * Turns the room's security settings and the sender of a request into decisions: whether a request
 * naming another PC's ip is refused, whom a key reply goes to, whether the pool export is answered
 * and to whom, and whether a WebSocket Origin is refused. Each function reads only its arguments
 * and returns a value, with the debug line when it refuses.
 */
#include "service/SecurityPolicy.h"
#include "settings/SecuritySettings.h"
#include "common/DebugLog.h"

std::optional<QString> ClientRequestRefusal(const SecuritySettings& settings, const QString& command,
                                            const QString& ip, const RequestOrigin& from)
{
    if (!settings.checkClientIp)
        return std::nullopt;
    // Only these four commands are checked; any other command passes whatever ip it names.
    const bool checked = command == QLatin1String("query_cdkey") || command == QLatin1String("query_loginid")
                         || command == QLatin1String("clear_cdkey") || command == QLatin1String("alive");
    if (!checked || ip == from.peer || settings.isAdminHost(from.peer))
        return std::nullopt;
    return QStringLiteral("Process_Cdkey : refused, %1 for %2 from %3 (check_client_ip)")
        .arg(command, CutClientText(ip), from.peer);
}

ReplyAddressee KeyReplyAddressee(const SecuritySettings& settings, const RequestOrigin& from)
{
    // In channel mode the key reply goes to every PC.
    if (settings.replyTo == ReplyTo::Channel)
        return ReplyAddressee::Everyone();
    // Every connection of the asking PC: its launcher may listen on another
    // connection than the one it asked on.
    return ReplyAddressee::Asker(from.peer, 0, from.channel);
}

ExportDecision DecidePoolExport(const SecuritySettings& settings, const RequestOrigin& from)
{
    ExportDecision decision;
    switch (settings.poolExport) {
    case PoolExport::All:
        // The default decision is to answer, addressed to everyone.
        return decision;
    case PoolExport::Admin:
        if (settings.isAdminHost(from.peer)) {
            // The admin gets the list only on the one connection it asked on, unlike key replies,
            // which use connection 0.
            decision.to = ReplyAddressee::Asker(from.peer, from.connection, from.channel);
            return decision;
        }
        decision.refusal = QStringLiteral("Process_Send_CdkeyList : refused, %1 is not an admin host (pool_export=admin)")
                               .arg(from.peer);
        break;
    case PoolExport::Off:
        decision.refusal = QStringLiteral("Process_Send_CdkeyList : refused, %1 (pool_export=off)").arg(from.peer);
        break;
    }
    // Only the two refusal cases reach this.
    decision.answer = false;
    return decision;
}

std::optional<QString> WebSocketOriginRefusal(const SecuritySettings& settings, const QString& origin)
{
    // In an open room every Origin may connect.
    if (!IsClosedRoom(settings))
        return std::nullopt;
    // Only a launcher sends no Origin. Every page a browser shows sends one:
    // "null" from a sandboxed frame or a local file, file://, an extension's
    // own scheme, http(s).
    const QString normalized = NormalizedOrigin(origin);
    // An Origin that normalizes to empty, or one listed in allowed_origins, may connect.
    if (normalized.isEmpty() || settings.allowedOrigins.contains(normalized))
        return std::nullopt;
    return QStringLiteral("WebSocketServer : handshake with Origin %1 refused, not in allowed_origins (one line per burst)")
        .arg(CutClientText(origin, 200));
}
