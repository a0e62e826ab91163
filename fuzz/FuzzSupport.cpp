/*
 * Support code for the fuzz targets: a failure reporter that prints the broken property and
 * aborts, a debug sink that drops every message, and two strict-JSON checks backed by
 * nlohmann::json.
 */
#include "fuzz/FuzzSupport.h"
#include "common/DebugLog.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

void FuzzFail(const char* what, const char* file, int line, const QString& detail)
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
    if (!detail.isEmpty())
        std::fprintf(stderr, "  %s\n", detail.toUtf8().constData());
    // Flushed by hand because abort does not flush stdio buffers, and the message would otherwise
    // be lost.
    std::fflush(stderr);
    std::abort();
}

void SilenceDebugLog()
{
    SetDebugSink([](const QString&) {});
}

bool IsStrictJson(const QByteArray& utf8)
{
    return nlohmann::json::accept(utf8.constBegin(), utf8.constEnd());
}

bool IsStrictJsonObject(const QByteArray& utf8)
{
    // With exceptions off, bad input yields a discarded value instead of throwing, so the check
    // stays a plain boolean.
    const auto parsed = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    return !parsed.is_discarded() && parsed.is_object();
}
