/*
 * Serializes an INI file as one compact JSON object. It walks the sections and entries in order
 * and passes every name and value through a single string escaper, which also produces standalone
 * literals.
 */
#include "pool/PoolExport.h"

namespace {

void AppendUnit(QString& out, char16_t u)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1String("\\u");
    out += QLatin1Char(hex[(u >> 12) & 0xF]);
    out += QLatin1Char(hex[(u >> 8) & 0xF]);
    out += QLatin1Char(hex[(u >> 4) & 0xF]);
    out += QLatin1Char(hex[u & 0xF]);
}

void AppendEscaped(QString& out, const QString& text)
{
    out += QLatin1Char('"');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isSurrogate()) {
            // A pair goes out as its two units; a unit without its partner
            // (a UTF-16 file can hold one) is no character, and JSON readers
            // refuse its escape: it goes out as U+FFFD.
            if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                AppendUnit(out, u);
                AppendUnit(out, text.at(++i).unicode());
            } else {
                AppendUnit(out, 0xFFFD);
            }
            continue;
        }
        switch (u) {
        case u'"': out += QLatin1String("\\\""); continue;
        case u'\\': out += QLatin1String("\\\\"); continue;
        case u'\b': out += QLatin1String("\\b"); continue;
        case u'\t': out += QLatin1String("\\t"); continue;
        case u'\n': out += QLatin1String("\\n"); continue;
        case u'\f': out += QLatin1String("\\f"); continue;
        case u'\r': out += QLatin1String("\\r"); continue;
        default: break;
        }
        if (u < 32 || u > 126) {
            AppendUnit(out, u);
        } else {
            out += c;
        }
    }
    out += QLatin1Char('"');
}

} // namespace

QString IniJsonString(const QString& text)
{
    QString out;
    AppendEscaped(out, text);
    return out;
}

QString IniToJson(const IniFile& ini)
{
    QString out = QStringLiteral("{");
    // firstSection and firstEntry put commas only between members, so a file with no sections
    // gives {} and an empty section gives "name":{}.
    bool firstSection = true;
    for (const IniFile::SectionView& section : ini.contents()) {
        if (!firstSection)
            out += QLatin1Char(',');
        firstSection = false;
        AppendEscaped(out, section.name);
        out += QLatin1String(":{");
        bool firstEntry = true;
        for (const IniFile::Entry& entry : section.entries) {
            if (!firstEntry)
                out += QLatin1Char(',');
            firstEntry = false;
            AppendEscaped(out, entry.name);
            out += QLatin1Char(':');
            AppendEscaped(out, entry.value);
        }
        out += QLatin1Char('}');
    }
    out += QLatin1Char('}');
    return out;
}

QString IniToJson(const QString& fileName)
{
    // Parses the named file with IniFile and reuses the converter above.
    return IniToJson(IniFile(fileName));
}
