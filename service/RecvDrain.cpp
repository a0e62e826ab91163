#include "service/RecvDrain.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/PeerLogBudget.h"
#include "common/PellixError.h"
#include "pool/PoolStore.h"
#include "service/ServiceState.h"

#include <algorithm>
#include <vector>

namespace {

// Pops one request and writes its line. False when the queue was empty;
// `servable` stays empty when the request's datagram channel is not in use.
// From here on `peerLines` counts the lines as the sender's.
bool TakeRequest(ServiceState& state, std::optional<ClientRequest>& servable, PeerLogScope& peerLines)
{
    std::optional<ClientRequest> request = state.recvQueue.pop();
    if (!request)
        return false;
    peerLines.enter(request->sender());
    if (state.recvQueue.size() < RecvQueue::CrowdedSize)
        DebugLog(0, QStringLiteral("%1, %2").arg(request->channelName(), request->text()));
    const std::optional<Channel> channel = request->channel();
    const bool datagramInUse = channel == (state.multicastEnabled ? Channel::Multicast : Channel::Broadcast);
    if (datagramInUse || channel == Channel::WebSocket)
        servable = std::move(request);
    return true;
}

} // namespace

bool DrainOneRecord(ServiceState& state, RequestHandler& handler)
{
    // The request's debug lines are written once its reply has left.
    const DeferredDebugLines afterReply;
    PeerLogScope peerLines;
    try {
        std::optional<ClientRequest> request;
        if (!TakeRequest(state, request, peerLines))
            return false;
        if (!request)
            return true;
        if (const std::optional<RequestReply> reply = handler.serveRequest(*request))
            handler.sendReply(*reply);
    } catch (...) {
        // One message's failure ends that message only.
    }
    return true;
}

int DrainPacer::owed(TimePoint now) const
{
    if (!took_)
        return 1;
    if (now < nextTick_)
        return 0;
    if (idle_)
        return 1;
    return int(std::min<int64_t>(1 + (now - nextTick_) / Period, 1 << 20));
}

void DrainPacer::markTaken(TimePoint now, int records)
{
    // After a pause the grid starts with this record; otherwise it goes on,
    // however late this step came.
    nextTick_ = (!took_ || idle_ ? now : nextTick_) + Period * records;
    took_ = true;
    idle_ = false;
}

std::chrono::milliseconds DrainPacer::delayUntilNextTick(TimePoint now) const
{
    if (mayTakeRecord(now))
        return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(nextTick_ - now);
}

RecvDrain::RecvDrain(ServiceState& state, RequestHandler& handler, PoolStore& pool, const Clock& clock)
    : state_(state), handler_(handler), pool_(pool), clock_(clock), lastTick_(clock.tickCount())
{
}

DrainPacer::TimePoint RecvDrain::now() const
{
    const uint32_t tick = clock_.tickCount();
    elapsed_ += std::chrono::milliseconds(TickElapsed(lastTick_, tick));
    lastTick_ = tick;
    return DrainPacer::TimePoint{} + elapsed_;
}

std::chrono::milliseconds RecvDrain::delay() const
{
    return pacer_.delayUntilNextTick(now());
}

std::optional<std::chrono::milliseconds> RecvDrain::drainStep()
{
    const DrainPacer::TimePoint start = now();
    const int owed = std::min(pacer_.owed(start), MaxPerStep);
    int taken = 0;
    if (owed > 0 && state_.recvQueue.size() > 0) {
        bool together = false;
        if (owed > 1) {
            try {
                together = pool_.beginBatch();
            } catch (...) {
            }
        }
        if (together)
            taken = serveTogether(owed);
        else
            // Each its own transaction: the loop gets its turn between
            // them once a step has lasted long, the rest stays owed.
            while (taken < owed && (taken == 0 || now() - start < RecvDrain::MaxSequentialStep)
                   && DrainOneRecord(state_, handler_))
                ++taken;
    }
    if (taken > 0)
        pacer_.markTaken(start, taken);
    if (state_.recvQueue.size() == 0) {
        pacer_.markIdle();
        return std::nullopt;
    }
    return pacer_.delayUntilNextTick(now());
}

int RecvDrain::serveRemaining(std::chrono::milliseconds deadline)
{
    const DrainPacer::TimePoint start = now();
    int taken = 0;
    while (state_.recvQueue.size() > 0 && now() - start < deadline) {
        bool together = false;
        try {
            together = state_.recvQueue.size() > 1 && pool_.beginBatch();
        } catch (...) {
        }
        if (together)
            taken += serveTogether(int(std::min<size_t>(state_.recvQueue.size(), MaxPerStep)));
        else if (DrainOneRecord(state_, handler_))
            ++taken;
    }
    if (const size_t left = state_.recvQueue.size(); left > 0) {
        while (state_.recvQueue.pop()) {
        }
        DebugLog(0, QStringLiteral("Timer_RecvDataTimer : stop, %1 requests left unanswered after %2 ms")
                        .arg(left).arg(deadline.count()));
    }
    return taken;
}

int RecvDrain::serveTogether(int records)
{
    struct Served {
        std::optional<RequestReply> reply;
        HeldDebugLines lines;
        QString sender;   // its reply's lines are the sender's too
    };
    // Every line of the step goes out after every reply of it.
    const DeferredDebugLines afterReplies;
    std::vector<Served> served;
    served.reserve(size_t(records));
    int taken = 0;
    while (taken < records) {
        Served one;
        std::optional<ClientRequest> request;
        PeerLogScope peerLines;
        try {
            if (!TakeRequest(state_, request, peerLines))
                break;
            if (request) {
                one.sender = request->sender();
                one.reply = handler_.serveRequest(*request);
            }
        } catch (...) {
            // One message's failure ends that message only.
        }
        ++taken;
        one.lines.hold();
        served.push_back(std::move(one));
    }
    QString failure;
    try {
        pool_.commitBatch();
    } catch (const std::exception& error) {
        failure = ErrorMessage(error);
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    for (Served& one : served) {
        one.lines.release();
        if (!one.reply || !failure.isEmpty())
            continue;
        const PeerLogScope peerLines(one.sender);
        try {
            handler_.sendReply(*one.reply);
        } catch (...) {
        }
    }
    // As when a single request's save fails, none of them is answered.
    if (!failure.isEmpty())
        DebugLog(0, QStringLiteral("Timer_RecvDataTimer : save of %1 requests failed, none answered: %2")
                        .arg(taken).arg(failure));
    return taken;
}
