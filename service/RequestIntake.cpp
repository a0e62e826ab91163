#include "service/RequestIntake.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PeerLogBudget.h"
#include "common/PellixError.h"
#include "service/ServiceState.h"
#include "common/LocalAddresses.h"
#include "service/PeerAddress.h"
#include "service/RequestProtocol.h"

#include <chrono>
#include <memory>

namespace {

constexpr uint32_t DuplicateWindowMs = 1000;

struct ChannelLines {
    const char* ownHost;
    const char* accepted;
    const char* textPrefix;
    const char* duplicate;   // nullptr: no line
    const char* errorPrefix;
};

const ChannelLines& LinesOf(Channel channel)
{
    // The broadcast channel had no error line; a bad datagram on it deserves
    // one as much as on the others.
    static const ChannelLines broadcast{
        "IdUDPServer1UDPRead In: %1, %2, [Exit] MultiCast Enable %3",
        "IdUDPServer1UDPRead : %1, %2, MultiCast Enable %3",
        "IdUDPServerUDPRead : ",
        nullptr,
        "UDPRead : "};
    static const ChannelLines multicast{
        "IdIPMCastClientIPMCastRead In: %1, %2 Exit",
        "IdIPMCastClientIPMCastRead : %1, %2",
        "IdIPMCastClientIPMCastRead : ",
        "IdIPMCastClientIPMCastRead Exit: %1, %2, %3",
        "IPMCastRead : "};
    static const ChannelLines websocket{
        "WebSocketServerTextReceived In: %1, %2 Exit",
        "WebSocketServerTextReceived : %1, %2",
        "WebSocketServerTextReceived : ",
        "WebSocketServerTextReceived Exit: %1, %2, %3",
        "WebSocketServerTextReceived : "};
    switch (channel) {
    case Channel::Broadcast: return broadcast;
    case Channel::Multicast: return multicast;
    case Channel::WebSocket: break;
    }
    return websocket;
}

QString BoolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

} // namespace

RequestIntake::OwnAddresses RequestIntake::SystemOwnAddresses()
{
    // Looked up at most once a second instead of for every message: under a
    // burst the lookups (interfaces, routing table) would cost more than
    // the rest of the acceptance and the socket would overflow meanwhile.
    struct Cache {
        std::chrono::steady_clock::time_point readAt{};
        bool valid = false;
        QStringList all;
        QString primary;
        std::vector<LocalIPv4Network> networks;
        const Cache& refreshed()
        {
            const auto now = std::chrono::steady_clock::now();
            if (valid && now - readAt < std::chrono::seconds(1))
                return *this;
            all = LocalIPv4Addresses();
            primary = GetLocalIP();
            networks = LocalIPv4Networks();
            readAt = now;
            valid = true;
            return *this;
        }
    };
    auto cache = std::make_shared<Cache>();
    return {[cache] { return cache->refreshed().all; },
            [cache] { return cache->refreshed().primary; },
            [cache] { return cache->refreshed().networks; }};
}

RequestIntake::RequestIntake(ServiceState& state, const Clock& clock, OwnAddresses own)
    : state_(state), clock_(clock), own_(std::move(own))
{
}

bool RequestIntake::acceptDatagram(Channel channel, const QString& peer, const QByteArray& bytes)
{
    return accept(channel, peer, 0, &bytes, nullptr);
}

bool RequestIntake::acceptText(const QString& peer, const QString& text, uint64_t connection)
{
    return accept(Channel::WebSocket, peer, connection, nullptr, &text);
}

void RequestIntake::rejectOversized(Channel channel, const QString& peer, qsizetype size)
{
    DebugLog(0, QLatin1String(LinesOf(channel).errorPrefix)
                    + QStringLiteral("datagram of %1 bytes from %2 exceeds %3 bytes, not served")
                          .arg(size).arg(peer).arg(MaxDatagramSize));
}

bool RequestIntake::isOwnAddress(const QString& peer) const
{
    // Any of our addresses counts: with several interfaces our own replies
    // come back from whichever one carried them.
    return own_.all().contains(peer);
}

bool RequestIntake::dropUnaddressable(Channel channel, const QString& peer)
{
    const PeerKind kind = ClassifyPeer(peer, own_.networks ? own_.networks() : std::vector<LocalIPv4Network>{});
    if (kind == PeerKind::Host)
        return false;
    if (unaddressable_.startsBurst(ChannelName(channel) + QLatin1Char(' ') + peer, clock_.tickCount()))
        DebugLog(0, QLatin1String(LinesOf(channel).errorPrefix)
                        + QStringLiteral("%1 is a %2 address, not served (one line per burst)")
                              .arg(peer, PeerKindWord(kind)));
    return true;
}

bool RequestIntake::dropOffSubnet(Channel channel, const QString& peer, RecvQueue::Source& source)
{
    source = RecvQueue::Source::Room;
    if (channel == Channel::WebSocket || !own_.networks
        || IsOnLocalSubnet(peer, own_.networks()))
        return false;
    source = RecvQueue::Source::OffSubnet;
    if (!isClosedRoom_ || !isClosedRoom_())
        return false;
    // One line per burst for every such source together: a forged flood
    // names thousands.
    if (offSubnet_.startsBurst(ChannelName(channel), clock_.tickCount()))
        DebugLog(0, QLatin1String(LinesOf(channel).errorPrefix)
                        + QStringLiteral("%1 is on no subnet of this machine, not served in a closed room (one line per "
                                         "burst)")
                              .arg(peer));
    return true;
}

bool RequestIntake::accept(Channel channel, const QString& peer, uint64_t connection, const QByteArray* bytes,
                           const QString* text)
{
    const ChannelLines& lines = LinesOf(channel);
    // Every line of this message is the sender's, within its share of the log file.
    const PeerLogScope peerLines(peer);
    // Before anything else, the channel flags included: such a sender is no PC.
    if (dropUnaddressable(channel, peer))
        return false;
    RecvQueue::Source source;
    if (dropOffSubnet(channel, peer, source))
        return false;
    const QString ownIp = own_.primary();

    if (isOwnAddress(peer)) {
        QString line = QString::fromLatin1(lines.ownHost).arg(peer, ownIp);
        if (channel == Channel::Broadcast)
            line = line.arg(BoolText(state_.multicastEnabled));
        DebugLog(0, line);
        return false;
    }
    if (channel == Channel::Broadcast && state_.multicastEnabled)
        return false;

    switchChannel(channel);

    // A sender that already holds its share of the queue: its surplus costs
    // no decoding, parsing or lines, so that a flood is read away quickly
    // and the socket buffer keeps room for the other PCs.
    if (dropSurplus(channel, peer))
        return false;

    // Under a flood of many senders the lines of single messages would
    // rotate the log away: one line for the spell instead.
    const bool crowded = noteCrowded(channel, peer);
    if (!crowded) {
        QString accepted = QString::fromLatin1(lines.accepted).arg(peer, ownIp);
        if (channel == Channel::Broadcast)
            accepted = accepted.arg(BoolText(state_.multicastEnabled));
        DebugLog(0, accepted);
    }

    try {
        const QString message = bytes ? DecodeDatagram(*bytes) : *text;
        if (!crowded)
            DebugLog(0, QLatin1String(lines.textPrefix) + CutClientText(message));
        return push(ClientRequest::parse(channel, message, peer, connection, clock_.tickCount()), source);
    } catch (const std::exception& error) {
        DebugLog(0, QLatin1String(lines.errorPrefix) + ErrorMessage(error));
        return false;
    }
}

void RequestIntake::switchChannel(Channel channel)
{
    const bool wasMulticast = state_.multicastEnabled;
    const bool wasWebSocket = state_.webSocketMode;
    switch (channel) {
    case Channel::Multicast:
        state_.multicastEnabled = true;
        state_.webSocketMode = false;
        break;
    case Channel::Broadcast:
        state_.webSocketMode = false;
        break;
    case Channel::WebSocket:
        state_.webSocketMode = true;
        break;
    }
    if ((wasMulticast != state_.multicastEnabled || wasWebSocket != state_.webSocketMode) && onChannelSwitched_)
        onChannelSwitched_();
}

bool RequestIntake::isDuplicate(const ClientRequest& request)
{
    const QString& command = request.command();
    if (command != QLatin1String("query_cdkey") && command != QLatin1String("query_loginid"))
        return false;
    const QString& peer = request.sender();
    const uint32_t now = request.arrivedAt();
    const uint32_t elapsed = TickElapsed(lastQueryTick_, now);
    bool duplicate = false;
    if (elapsed < DuplicateWindowMs) {
        if (const char* line = LinesOf(request.channel().value_or(Channel::WebSocket)).duplicate)
            DebugLog(0, QString::fromLatin1(line).arg(peer, lastQueryIp_).arg(elapsed));
        duplicate = peer == lastQueryIp_;
    }
    lastQueryIp_ = peer;
    lastQueryTick_ = now;
    return duplicate;
}

bool RequestIntake::push(ClientRequest request, RecvQueue::Source source)
{
    if (isDuplicate(request))
        return false;
    const Channel channel = request.channel().value_or(Channel::WebSocket);
    const QString peer = request.sender();
    bool queued = false;
    // One line per burst, not one per message: the flood must not
    // turn into a flood of log lines.
    switch (state_.recvQueue.enqueue(std::move(request), source)) {
    case RecvQueue::Push::Queued:
        // A full queue under a flood frees one place per record served
        // and takes the next datagram into it: the burst ends only once
        // the queue is no longer crowded.
        if (!state_.recvQueue.isCrowded())
            dropping_ = false;
        queued = true;
        break;
    case RecvQueue::Push::Displaced:
        queued = true;
        [[fallthrough]];
    case RecvQueue::Push::Full:
        if (!dropping_)
            DebugLog(0, QStringLiteral("RecvQueue : full (%1 messages), dropping until it drains: %2, %3")
                            .arg(state_.recvQueue.capacity()).arg(ChannelName(channel), peer));
        dropping_ = true;
        break;
    case RecvQueue::Push::ShareFull:
        noteSurplus(channel, peer);
        break;
    }
    if (queued && onQueued_)
        onQueued_();
    return queued;
}

bool RequestIntake::noteCrowded(Channel channel, const QString& peer)
{
    if (state_.recvQueue.startCrowdedBurst())
        DebugLog(0, QStringLiteral("RecvQueue : %1 messages waiting, lines of single messages left out until it has "
                                   "drained: %2, %3")
                        .arg(state_.recvQueue.CrowdedSize).arg(ChannelName(channel), peer));
    return state_.recvQueue.isCrowded();
}

bool RequestIntake::dropSurplus(Channel channel, const QString& peer)
{
    if (!state_.recvQueue.holdsShare(peer))
        return false;
    noteSurplus(channel, peer);
    return true;
}

void RequestIntake::noteSurplus(Channel channel, const QString& peer)
{
    // One line per burst: the mark lasts until the sender's records are served.
    if (state_.recvQueue.startDropping(peer))
        DebugLog(0, QStringLiteral("RecvQueue : %1 holds %2 messages, dropping its surplus until they are served: %3")
                        .arg(peer).arg(state_.recvQueue.senderShare()).arg(ChannelName(channel)));
}
