#include "service/ReplyFanout.h"
#include "common/DebugLog.h"
#include "service/ServiceState.h"
#include "service/RequestProtocol.h"

void ReplyFanout::send(const QString& text, const ReplyAddressee& to)
{
    const QByteArray bytes = EncodeReply(text);
    if (!to.everyone && to.address.isEmpty()) {
        // An asker we cannot name: nobody else may hear it instead.
        DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo : no address to answer, not sent: %1").arg(text));
        return;
    }
    // One WebSocket message must not leave a datagram asker without its
    // answer (nor a datagram switch a WebSocket asker).
    const bool webSocket = !to.everyone && !to.channel.isEmpty() ? to.channel == QLatin1String("websocket")
                                                                 : state_.webSocketMode;
    if (webSocket) {
        if (to.everyone) {
            webSocket_.sendReply(bytes);
            DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo Websocket: %1").arg(text));
        } else {
            webSocket_.sendReplyTo(bytes, to.address, to.connection);
            DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo Websocket to %1: %2").arg(to.address, text));
        }
        return;
    }
    if (to.everyone) {
        multicast_.sendReply(bytes);
        broadcast_.sendReply(bytes);
        DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo : %1").arg(text));
        return;
    }
    multicast_.sendReplyTo(bytes, to.address, to.connection);
    broadcast_.sendReplyTo(bytes, to.address, to.connection);
    DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo to %1 : %2").arg(to.address, text));
}
