#include "common/DebugLog.h"
#include "common/PellixError.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

DebugSink& currentSink()
{
    static DebugSink sink;
    return sink;
}

void writeToStderr(const QString& line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

QString ErrorMessage(const std::exception& error)
{
    if (auto* own = dynamic_cast<const PellixError*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

void DebugLogRaw(const QString& text)
{
    // One lock for the whole write keeps lines of several threads apart.
    std::lock_guard lock(sinkMutex());
    try {
        if (currentSink())
            currentSink()(text);
        else
            writeToStderr(text);
    } catch (...) {
        // Logging never fails the caller.
    }
}

void DebugLog(int /*level*/, const QString& text)
{
    DebugLogRaw(QLatin1String(DebugLogPrefix) + text);
}

DebugSink SetDebugSink(DebugSink sink)
{
    std::lock_guard lock(sinkMutex());
    DebugSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
