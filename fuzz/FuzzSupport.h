#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets: each checks a property of what it ran and
// aborts when it does not hold, so libFuzzer keeps the input as a crash.

// Prints what failed (with the file and line) and aborts.
[[noreturn]] void FuzzFail(const char* what, const char* file, int line, const QString& detail = {});

#define FUZZ_CHECK(condition, ...)                                                   \
    do {                                                                             \
        if (!(condition))                                                            \
            FuzzFail(#condition, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__);     \
    } while (false)

// Silences the debug channel: targets that log per element would spend
// their time writing to stderr.
void SilenceDebugLog();

// The input as bytes, without a copy (valid while the input lives).
inline QByteArray FuzzBytes(const uint8_t* data, size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// True when `text` is JSON the way a strict reader takes it (RFC 8259,
// no comments, no invalid escapes or lone surrogates).
bool IsStrictJson(const QByteArray& utf8);
bool IsStrictJsonObject(const QByteArray& utf8);
