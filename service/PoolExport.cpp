/*
 * Turns an IniFile into one line of JSON text: an object of sections, each an object mapping entry
 * names to values. Every name and value becomes a JSON string and nothing is parsed as a number,
 * so the output is pure ASCII.
 */
#include "service/PoolExport.h"

namespace {

void AppendEscaped(QString& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1Char('"');
    for (QChar c : text) {
        const char16_t u = c.unicode();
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
            out += QLatin1String("\\u");
            out += QLatin1Char(hex[(u >> 12) & 0xF]);
            out += QLatin1Char(hex[(u >> 8) & 0xF]);
            out += QLatin1Char(hex[(u >> 4) & 0xF]);
            out += QLatin1Char(hex[u & 0xF]);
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
    bool firstSection = true;
    // Sections and entries keep the order contents() yields, and duplicate names are written as
    // they stand.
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
    // The file is read into a temporary IniFile and converted the same way.
    return IniToJson(IniFile(fileName));
}
