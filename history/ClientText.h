#pragma once

#include <QString>

// Texts that come from a client ("ip", "game") reach the history files, the
// status line and the tray: each is cut to a short, printable form first,
// so one request cannot make a line of kilobytes or a line of its own.
namespace ClientText {

// A client text's longest stored or shown form, in UTF-16 units: an IPv6
// address with a zone fits, and so does any pool name a room uses.
inline constexpr qsizetype MaxLength = 64;

// `text` without control and format characters, cut to `maxLength` units
// (never inside a surrogate pair) with "…" as the last one when cut.
QString cut(const QString& text, qsizetype maxLength = MaxLength);

} // namespace ClientText
