#pragma once

#include "common/IniFile.h"

#include <QString>

// The whole INI file as one compact JSON object: a member per section in
// file order, holding a member per entry line in file order whose value is
// the text after the first "=", always as a string. Names and values escape
// '"' and '\\', \b \t \n \f \r, and every other character below 32 or above
// 126 as \u + four lower-case hex digits of its UTF-16 unit; '/' stays as it
// is. A surrogate without its partner (possible in a UTF-16LE file) is no
// character and goes out as \ufffd, so the text is always valid JSON. Lines
// without "=" carry no entry and are left out.
QString IniToJson(const QString& fileName);
QString IniToJson(const IniFile& ini);

// One JSON string literal (quotes included) in the escaping above.
QString IniJsonString(const QString& text);
