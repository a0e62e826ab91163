/*
 * Parses one incoming message into a ClientRequest, copying its origin, its arrival tick and the
 * members the handlers read. ChannelName gives each channel the text used in the request's origin.
 */
#include "service/ClientRequest.h"
#include "service/RequestProtocol.h"

QString ChannelName(Channel channel)
{
    switch (channel) {
    case Channel::Broadcast: return QStringLiteral("broadcast");
    case Channel::Multicast: return QStringLiteral("multicast");
    case Channel::WebSocket: break;
    }
    // WebSocket breaks out of the switch to reach this return, so every enumerator has a name.
    return QStringLiteral("websocket");
}

ClientRequest ClientRequest::parse(std::optional<Channel> channel, const QString& text, const QString& sender,
                                   uint64_t connection, uint32_t arrivedAt)
{
    // ParseMessage throws on text that is not an object, so no partly filled request is returned.
    const JsonObject message = ParseMessage(text);
    ClientRequest request;
    request.channel_ = channel;
    request.sender_ = sender;
    request.connection_ = connection;
    request.arrivedAt_ = arrivedAt;
    request.text_ = text;
    // Kept as text rather than as the parsed tree: a queue full of large
    // hostile messages must not cost many times their size.
    request.jsonText_ = WriteJsonText(message);
    // An absent member reads as whatever ReadMemberText returns for it; the handlers test ip and
    // path for emptiness.
    request.command_ = ReadMemberText(message, "command");
    request.ip_ = ReadMemberText(message, "ip");
    request.path_ = ReadMemberText(message, "path");
    request.game_ = ReadMemberText(message, "game");
    request.param_ = ReadMemberText(message, "param");
    request.process_ = ReadMemberText(message, "process");
    request.carriesInfo_ = message.contains("info");
    return request;
}
