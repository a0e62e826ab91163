/*
 * Turns the lease enums into the lower-case names shown in lease history. A reason value without a
 * case of its own falls through to "operator", the same name Operator gets.
 */
#include "pool/LeaseEvent.h"

QString LeaseReasonName(LeaseReason reason)
{
    switch (reason) {
    case LeaseReason::Request: return QStringLiteral("request");
    case LeaseReason::ClientRelease: return QStringLiteral("client_release");
    case LeaseReason::Relet: return QStringLiteral("relet");
    case LeaseReason::AliveSilence: return QStringLiteral("alive_silence");
    case LeaseReason::TimeOut: return QStringLiteral("time_out");
    case LeaseReason::Operator: break;
    }
    return QStringLiteral("operator");
}

QString LeaseActionName(LeaseAction action)
{
    return action == LeaseAction::Lease ? QStringLiteral("lease") : QStringLiteral("release");
}
