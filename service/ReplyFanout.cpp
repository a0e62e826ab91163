#include "service/ReplyFanout.h"
#include "common/DebugLog.h"
#include "service/ServiceState.h"
#include "service/RequestProtocol.h"

void sendReply(const QString& Str_, const ServiceState& state, ReplyChannels& channels,
                           const ReplyAddressee& to)
{
    const QByteArray bytes = EncodeReply(Str_);
    if (!to.everyone && to.address.isEmpty()) {
        // An asker we cannot name: nobody else may hear it instead.
        DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo : no address to answer, not sent: %1").arg(Str_));
        return;
    }
    // One WebSocket message must not leave a datagram asker without its
    // answer (nor a datagram switch a WebSocket asker).
    const bool webSocket = !to.everyone && !to.channel.isEmpty() ? to.channel == QLatin1String("websocket")
                                                                 : bool(state.webSocketMode);
    if (webSocket) {
        if (to.everyone) {
            channels.sendToWebSocketClients(bytes);
            DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo Websocket: %1").arg(Str_));
        } else {
            channels.sendToWebSocketPeer(bytes, to.address, to.connection);
            DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo Websocket to %1: %2").arg(to.address, Str_));
        }
        return;
    }
    if (to.everyone) {
        channels.sendMulticast(bytes);
        channels.sendBroadcast(bytes);
        DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo : %1").arg(Str_));
        return;
    }
    channels.sendMulticastTo(bytes, to.address);
    channels.sendBroadcastTo(bytes, to.address);
    DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo to %1 : %2").arg(to.address, Str_));
}
