#pragma once

#include "common/PellixError.h"

#include <QString>
#include <string_view>

// How deep arrays and objects may nest in any JSON the system reads: client
// requests, the version page, the download listing and the catalogue. The
// JSON library writes and copies nested values recursively, so a page of a
// few hundred kilobytes of "[" would overflow the stack once a member is read
// as text or an element is logged. Real messages nest two or three levels.
inline constexpr int MaxJsonNesting = 64;

// The deepest nesting of arrays and objects in `text`, counting brackets
// outside strings only. Stops at the first level past `limit`.
int JsonNestingDepth(std::string_view text, int limit = MaxJsonNesting);

// Parses UTF-8 text as Json::parse(text, nullptr, false) does (a discarded
// value when it is not JSON), after refusing text that nests deeper than
// MaxJsonNesting: PellixError("<what> nests deeper than 64 levels").
template <class Json>
Json ParseNestingBoundedJson(std::string_view text, const QString& what)
{
    if (JsonNestingDepth(text) > MaxJsonNesting)
        throw PellixError(QStringLiteral("%1 nests deeper than %2 levels").arg(what).arg(MaxJsonNesting));
    return Json::parse(text.begin(), text.end(), nullptr, false);
}
