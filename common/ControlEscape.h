#pragma once

#include <QString>

// A text from outside made safe to write as part of one log line: control
// characters (C0, DEL, C1, and the Unicode line and paragraph separators)
// become visible escapes ("\n", "\r", "\t", "\x1b", "\u2028"), so a sender
// can neither start a line of its own nor drive the operator's terminal.
// Everything else, backslashes included, stays as it is.
QString EscapeControlCharacters(const QString& text);
