/*
 * Hands an escaped error's message to DebugLog with its fixed prefix.
 */
#include "common/ProcessExcept.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"

void ProcessExcept(const std::exception& error)
{
    DebugLog(0, QStringLiteral("ProcessExcept : ") + ErrorMessage(error));
}
