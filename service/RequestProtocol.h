#pragma once

#include <QByteArray>
#include <QString>
#include "common/JsonMembers.h"

#include <nlohmann/json.hpp>

// The JSON messages exchanged with the room's client PCs and how they
// become bytes on each channel.

inline constexpr quint16 BroadcastPort = 1242;
inline constexpr quint16 MulticastPort = 1241;
inline constexpr quint16 WebSocketPort = 1241;
inline constexpr char MulticastGroup[] = "239.0.6.107";
inline constexpr int MulticastTtl = 10;
inline constexpr qsizetype MaxDatagramSize = 8192;

// Replies keep the order in which members were set, for readable logs; the
// order carries no meaning.
using JsonObject = nlohmann::ordered_json;

// Parses one message. Throws PellixError when the text is not JSON, not a
// JSON object (only objects are requests) or nests deeper than 64 levels.
JsonObject ParseMessage(const QString& text);

// Members are read with ReadMemberText / ReadMemberFlag (common/JsonMembers.h).

// One line, no whitespace. Inside strings the quotation mark and the
// backslash are escaped, control characters are escaped (\n, \t, \u001f...,
// NUL as \u0000) so the text is always valid JSON; the slash and non-ASCII
// letters are written as themselves.
QString WriteJsonText(const JsonObject& message);

// Sets a string member from text.
void SetMember(JsonObject& message, const char* name, const QString& value);

// Datagram bytes in the host's ANSI code page; throws PellixError for bytes
// that are not valid in it.
QString DecodeDatagram(const QByteArray& bytes);

// A reply as it goes out on every channel: ANSI code page, no byte-order
// mark, no terminator.
QByteArray EncodeReply(const QString& text);
