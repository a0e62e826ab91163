#pragma once

#include <QString>
#include <functional>

// The debug channel: one line per call. The default sink writes to stderr;
// tests install their own sink to read the lines.
using DebugSink = std::function<void(const QString& line)>;

inline constexpr char DebugLogPrefix[] = "VarnokCdkey : ";

// Writes "VarnokCdkey : " + text. The level is accepted and ignored.
void DebugLog(int level, const QString& text);

// Writes text as it is, without the prefix (a few lines go out this way).
void DebugLogRaw(const QString& text);

// Replaces the sink; an empty function restores the stderr sink.
// Returns the sink that was installed before.
DebugSink SetDebugSink(DebugSink sink);
