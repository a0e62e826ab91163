#include "service/ReplyFanout.h"
#include "common/DebugLog.h"
#include "service/ServiceState.h"
#include "service/RequestProtocol.h"

void Process_Ack_CdkeyInfo(const QString& Str_, const ServiceState& state, ReplyChannels& channels)
{
    const QByteArray bytes = EncodeReply(Str_);
    if (state.WebSocketMode) {
        channels.sendToWebSocketClients(bytes);
        DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo Websocket: %1").arg(Str_));
        return;
    }
    channels.sendMulticast(bytes);
    channels.sendBroadcast(bytes);
    DebugLog(0, QStringLiteral("Process_Ack_CdkeyInfo : %1").arg(Str_));
}
