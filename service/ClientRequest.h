#pragma once

#include "service/SecurityPolicy.h"

#include <QString>
#include <cstdint>
#include <optional>

enum class Channel { Broadcast, Multicast, WebSocket };

// "broadcast", "multicast" or "websocket".
QString ChannelName(Channel channel);

// One client message as the intake read it, parsed once: where it came
// from and the members the service acts on. The queue holds these, the
// drain routes them by command and the handlers read their members; the
// text is kept only for the debug lines.
class ClientRequest {
public:
    ClientRequest() = default;

    // Parses a message. Throws PellixError when the text is not a JSON
    // object (or nests too deep). No channel: from nobody in particular
    // (tests, tools).
    static ClientRequest parse(std::optional<Channel> channel, const QString& text, const QString& sender = {},
                               uint64_t connection = 0, uint32_t arrivedAt = 0);

    std::optional<Channel> channel() const { return channel_; }
    QString channelName() const { return channel_ ? ChannelName(*channel_) : QString(); }
    bool isWebSocket() const { return channel_ == Channel::WebSocket; }
    // Who sent it: the datagram's source or the WebSocket peer address, and
    // the WebSocket connection it came on (0 for datagrams).
    const QString& sender() const { return sender_; }
    uint64_t connection() const { return connection_; }
    RequestOrigin origin() const { return {sender_, connection_, channelName()}; }
    // The tick it was queued at.
    uint32_t arrivedAt() const { return arrivedAt_; }

    // The message as it arrived, and as one line of JSON in its member order.
    const QString& text() const { return text_; }
    const QString& jsonText() const { return jsonText_; }

    // The members, each read as text (see ReadMemberText).
    const QString& command() const { return command_; }
    const QString& ip() const { return ip_; }
    const QString& path() const { return path_; }
    const QString& game() const { return game_; }
    const QString& param() const { return param_; }
    const QString& process() const { return process_; }
    // An "info" member: a "query_cdkey_list" that carries it is a server's reply.
    bool carriesInfo() const { return carriesInfo_; }

private:
    std::optional<Channel> channel_;
    QString sender_;
    uint64_t connection_ = 0;
    uint32_t arrivedAt_ = 0;
    QString text_;
    QString jsonText_;
    QString command_, ip_, path_, game_, param_, process_;
    bool carriesInfo_ = false;
};
