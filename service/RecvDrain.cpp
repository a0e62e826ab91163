#include "service/RecvDrain.h"
#include "common/DebugLog.h"
#include "service/ServiceState.h"
#include "service/RequestProtocol.h"

bool DrainOneRecord(ServiceState& state, RequestHandler& handler)
{
    // The request's debug lines are written once its reply has left.
    const DeferredDebugLines afterReply;
    try {
        std::optional<QueuedRequest> record = state.recvQueue.pop();
        if (!record)
            return false;
        if (state.recvQueue.size() < RecvQueue::CrowdedSize)
            DebugLog(0, QStringLiteral("%1, %2").arg(record->Type_, record->messageText));

        const bool datagramInUse = state.multicastEnabled ? record->Type_ == QLatin1String("multicast")
                                                         : record->Type_ == QLatin1String("broadcast");
        if (!datagramInUse && record->Type_ != QLatin1String("websocket"))
            return true;

        const RequestOrigin from{record->Peer, record->Connection, record->Type_};
        const JsonObject message = ParseMessage(record->messageText);
        const QString command = ReadMemberText(message, "command");
        if (command == QLatin1String("chat") || command == QLatin1String("chat_toserver"))
            return true;
        if (command == QLatin1String("query_cdkey_list")) {
            // A message of this name that carries "info" is another server's
            // reply; answering it would make two servers answer each other
            // for ever.
            if (message.contains("info")) {
                DebugLog(0, QStringLiteral("Timer_RecvDataTimer : reply of another server ignored, %1")
                                .arg(ReadMemberText(message, "ip")));
                return true;
            }
            handler.sendPoolExport(ReadMemberText(message, "ip"), from);
            return true;
        }
        handler.serveQuery(WriteJsonText(message), from);
    } catch (...) {
        // One message's failure ends that message only.
    }
    return true;
}

void DrainPacer::markTaken(TimePoint now)
{
    const bool onGrid = took_ && now >= nextTick_ && now - nextTick_ < Period;
    nextTick_ = (onGrid ? nextTick_ : now) + Period;
    took_ = true;
}

std::chrono::milliseconds DrainPacer::delayUntilNextTick(TimePoint now) const
{
    if (mayTakeRecord(now))
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - now);
}
