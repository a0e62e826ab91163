#pragma once

#include <QString>
#include <cstdint>
#include <optional>

struct SecuritySettings;

// Who sent a request: the datagram's source address or the WebSocket
// connection's peer address, and for WebSocket the connection's id.
struct RequestOrigin {
    QString peer;
    uint64_t connection = 0;
    QString channel{};   // "broadcast", "multicast" or "websocket"; empty when not known
};

// Whom a reply is for. Everyone: every PC on the reply channel, as the
// channel rules say. Asker: the same datagrams addressed to the asker's own
// address on the same ports, and over WebSocket only the asker's
// connections: the one given by `connection`, or every connection from
// `address` when it is 0.
// A reply for the asker goes back on the channel it asked on when that is
// known (`channel`), whatever channel the other PCs switched the room to;
// otherwise on the channel in use.
struct ReplyAddressee {
    bool everyone = true;
    QString address;
    uint64_t connection = 0;
    QString channel{};

    static ReplyAddressee Everyone() { return {}; }
    static ReplyAddressee Asker(const QString& address, uint64_t connection = 0, const QString& channel = {})
    {
        return {false, address, connection, channel};
    }
};

// The room's security decisions for one request; pure, so each is tested as
// a table.

// A query, "clear_cdkey" or "alive" that names another PC's "ip" is refused
// while the client address check is on, unless an admin host sent it. The
// debug line to write when refused; nothing when it may be served.
std::optional<QString> ClientRequestRefusal(const SecuritySettings& settings, const QString& command,
                                            const QString& ip, const RequestOrigin& from);

// Whom a key or account reply goes to.
ReplyAddressee KeyReplyAddressee(const SecuritySettings& settings, const RequestOrigin& from);

// Whether a "query_cdkey_list" is answered, and to whom.
struct ExportDecision {
    bool answer = true;
    ReplyAddressee to;
    QString refusal;   // the debug line when not answered
};
ExportDecision DecidePoolExport(const SecuritySettings& settings, const RequestOrigin& from);

// A WebSocket handshake's Origin: in a closed room a handshake with any
// Origin ("null", file://, an extension's scheme, http or https) may
// connect only when it is listed in allowed_origins, so that a page open in
// a customer's browser cannot reach the server. Launchers send no Origin.
// The open room takes every handshake. The debug line when refused.
std::optional<QString> WebSocketOriginRefusal(const SecuritySettings& settings, const QString& origin);
