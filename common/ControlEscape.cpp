/*
 * Checks a string for control characters and, only when it holds one, builds a copy in which each
 * one is swapped for a backslash escape; any other text comes back unchanged.
 */
#include "common/ControlEscape.h"

#include <algorithm>

namespace {

bool isControl(char16_t c)
{
    // C0 runs 0x00 to 0x1F and C1 runs 0x80 to 0x9F; DEL (0x7F) sits next to C1, so one range test
    // covers both.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

QString escapeOf(char16_t c)
{
    switch (c) {
    case '\n':
        return QStringLiteral("\\n");
    case '\r':
        return QStringLiteral("\\r");
    case '\t':
        return QStringLiteral("\\t");
    default:
        break;
    }
    if (c <= 0xFF)
        return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

} // namespace

QString EscapeControlCharacters(const QString& text)
{
    // Most lines hold none: no copy then.
    if (std::none_of(text.begin(), text.end(), [](QChar c) { return isControl(c.unicode()); }))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (QChar c : text) {
        if (isControl(c.unicode()))
            escaped += escapeOf(c.unicode());
        else
            escaped += c;
    }
    return escaped;
}
