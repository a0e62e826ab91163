#include "common/SecretMask.h"
#include "common/DebugLog.h"
#include "common/ScrambleCodec.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <optional>
#include <exception>
#include <utility>
#include <vector>

namespace {

bool isSeparator(QChar c)
{
    return c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char(':');
}

QString maskedJsonString(const QString& member, const QString& escapedValue)
{
    if (member == QLatin1String("pass") || member == QLatin1String("info"))
        return QLatin1String(MaskedPassword);
    // Escapes stay escaped: the mask is built from the text as written, so
    // a backslash never ends up alone before the closing quote.
    QString mask = MaskKeyOrId(escapedValue);
    mask.replace(QLatin1Char('\\'), QLatin1Char('*'));
    return mask.replace(QLatin1Char('"'), QLatin1Char('*'));
}

// Text to put in place of line[from, to).
struct Replacement {
    qsizetype from = 0;
    qsizetype to = 0;
    QString text;
};

// Spans sorted by `from`, none overlapping.
QString applied(const QString& line, const std::vector<Replacement>& spans)
{
    if (spans.empty())
        return line;
    QString out;
    out.reserve(line.size());
    qsizetype from = 0;
    for (const Replacement& s : spans) {
        out += QStringView(line).mid(from, s.from - from);
        out += s.text;
        from = s.to;
    }
    out += QStringView(line).mid(from);
    return out;
}

// What a pattern's "\s" takes: ASCII blanks only.
bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

bool endsAuthority(QChar c)
{
    return c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('"')
           || c == QLatin1Char('\'') || c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace();
}

// closes[i]: where a JSON string whose text starts at i ends (its closing
// quote), or -1. Filled from the end, so finding every member's end costs
// one pass over the line however many members open and never close.
std::vector<qsizetype> closingQuotes(const QString& line)
{
    const qsizetype n = line.size();
    std::vector<qsizetype> closes(size_t(n) + 2, -1);
    for (qsizetype i = n - 1; i >= 0; --i) {
        const QChar c = line[i];
        if (c == QLatin1Char('"'))
            closes[size_t(i)] = i;
        else if (c == QLatin1Char('\\'))
            // An escape takes any one character but a line feed.
            closes[size_t(i)] = i + 1 < n && line[i + 1] != QLatin1Char('\n') ? closes[size_t(i) + 2] : -1;
        else
            closes[size_t(i)] = closes[size_t(i) + 1];
    }
    return closes;
}

// The members "pass", "orgkey", "expkey", "id" and "info" written as
// "name" : "text": the spans of their texts and the masks, left to right.
std::vector<Replacement> jsonMemberSpans(const QString& line)
{
    static const std::array<QLatin1String, 5> names = {QLatin1String("pass"), QLatin1String("orgkey"),
                                                       QLatin1String("expkey"), QLatin1String("id"),
                                                       QLatin1String("info")};
    std::vector<Replacement> spans;
    std::vector<qsizetype> closes;
    const QStringView text(line);
    const qsizetype n = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('"')); i >= 0 && i < n;) {
        qsizetype next = i + 1;
        for (const QLatin1String& name : names) {
            const qsizetype nameEnd = i + 1 + name.size();
            if (nameEnd >= n || text[nameEnd] != QLatin1Char('"') || text.mid(i + 1, name.size()) != name)
                continue;
            qsizetype p = nameEnd + 1;
            while (p < n && isBlank(text[p]))
                ++p;
            if (p >= n || text[p] != QLatin1Char(':'))
                break;
            ++p;
            while (p < n && isBlank(text[p]))
                ++p;
            if (p >= n || text[p] != QLatin1Char('"'))
                break;
            if (closes.empty())
                closes = closingQuotes(line);
            const qsizetype valueFrom = p + 1;
            const qsizetype close = closes[size_t(valueFrom)];
            if (close < 0)
                break;
            spans.push_back({valueFrom, close, maskedJsonString(name, line.mid(valueFrom, close - valueFrom))});
            next = close + 1;
            break;
        }
        i = text.indexOf(QLatin1Char('"'), next);
    }
    return spans;
}

// "ack_loginid: ID, PASS, N": the ID ends at the first ", ", the number
// follows the last one. The span covers the ID and the password.
std::optional<Replacement> listedAccount(const QString& line, qsizetype fieldsFrom)
{
    const QStringView fields = QStringView(line).mid(fieldsFrom);
    const qsizetype lastComma = fields.lastIndexOf(QLatin1Char(','));
    if (lastComma < 0 || lastComma + 1 >= fields.size() || fields[lastComma + 1] != QLatin1Char(' '))
        return std::nullopt;
    const qsizetype idEnd = fields.indexOf(QLatin1String(", "));
    if (idEnd + 2 > lastComma)
        return std::nullopt;
    return Replacement{fieldsFrom, fieldsFrom + lastComma,
                       MaskKeyOrId(fields.left(idEnd).toString()) + QStringLiteral(", ")
                           + QLatin1String(MaskedPassword)};
}

// "ack_loginid : ID,PASS": the ID ends at the first comma.
std::optional<Replacement> answeredAccount(const QString& line, qsizetype fieldsFrom)
{
    const qsizetype comma = line.indexOf(QLatin1Char(','), fieldsFrom);
    if (comma < 0)
        return std::nullopt;
    return Replacement{fieldsFrom, line.size(),
                       MaskKeyOrId(line.mid(fieldsFrom, comma - fieldsFrom)) + QLatin1Char(',')
                           + QLatin1String(MaskedPassword)};
}

// The fields of our two account lines, which start with their marker (after
// the debug channel's prefix). Only there: an ID or a password holding a
// marker's text cannot move where the fields start, and a client's text
// holding one (in a JSON reply that echoes it before "id" and "pass") makes
// no account line.
std::optional<Replacement> accountSpan(const QString& line)
{
    static const QString listed = QStringLiteral("ack_loginid: ");
    static const QString answered = QStringLiteral("ack_loginid : ");
    const QStringView text = QStringView(line).startsWith(QLatin1String(DebugLogPrefix))
        ? QStringView(line).mid(qsizetype(sizeof DebugLogPrefix - 1))
        : QStringView(line);
    const qsizetype from = line.size() - text.size();
    if (text.startsWith(listed))
        return listedAccount(line, from + listed.size());
    if (text.startsWith(answered))
        return answeredAccount(line, from + answered.size());
    return std::nullopt;
}

} // namespace

QString MaskKeyOrId(const QString& plain)
{
    if (plain.isEmpty())
        return {};
    int significant = 0;
    for (QChar c : plain)
        significant += isSeparator(c) ? 0 : 1;
    const int shown = std::min(4, significant / 5);
    QString masked;
    masked.reserve(plain.size() + 6);
    int index = 0;
    for (QChar c : plain) {
        if (isSeparator(c)) {
            masked += c;
            continue;
        }
        masked += (index < shown || index >= significant - shown) ? c : QLatin1Char('*');
        ++index;
    }
    const QByteArray digest = QCryptographicHash::hash(plain.toUtf8(), QCryptographicHash::Sha256);
    return masked + QStringLiteral(" #") + QString::fromLatin1(digest.left(2).toHex());
}

QString MaskLogLine(const QString& line)
{
    // Cheap test first: most lines carry none of these.
    static const QStringList markers = {QStringLiteral("\"pass\""), QStringLiteral("\"orgkey\""),
                                        QStringLiteral("\"expkey\""), QStringLiteral("\"id\""),
                                        QStringLiteral("\"info\""), QStringLiteral("ack_loginid")};
    if (std::none_of(markers.begin(), markers.end(), [&](const QString& m) { return line.contains(m); }))
        return MaskUrlPasswords(line);

    std::vector<Replacement> spans = jsonMemberSpans(line);
    if (std::optional<Replacement> account = accountSpan(line)) {
        // The account fields are cut as written: a member name inside an ID
        // or a password must not decide where they end.
        std::erase_if(spans, [&](const Replacement& s) { return s.from < account->to; });
        spans.insert(spans.begin(), *std::move(account));
    }
    return MaskUrlPasswords(applied(line, spans));
}

QString MaskUrlPasswords(const QString& text)
{
    static const QString schemeEnd = QStringLiteral("://");
    qsizetype at = text.indexOf(schemeEnd);
    if (at < 0)
        return text;
    std::vector<Replacement> spans;
    while (at >= 0) {
        // The authority ends at the first "/", "?", "#" or blank; within it
        // the user information ends at the last "@", its password after the
        // first ":". A later "://" starts at the authority's last character
        // or past it, so each character is looked at at most three times.
        const qsizetype from = at + schemeEnd.size();
        qsizetype end = from;
        qsizetype lastAt = -1;
        while (end < text.size() && !endsAuthority(text[end])) {
            if (text[end] == QLatin1Char('@'))
                lastAt = end;
            ++end;
        }
        if (lastAt > from) {
            const qsizetype colon = QStringView(text).mid(from, lastAt - from).indexOf(QLatin1Char(':'));
            if (colon >= 0 && from + colon + 1 < lastAt)
                spans.push_back({from + colon + 1, lastAt, QLatin1String(MaskedPassword)});
        }
        at = text.indexOf(schemeEnd, std::max(end - 1, from));
    }
    return applied(text, spans);
}

QString MaskEntryName(const QString& entryName)
{
    const qsizetype cut = entryName.indexOf(QLatin1Char('_'));
    const QString scrambled = cut < 0 ? entryName : entryName.left(cut);
    QString plain;
    try {
        if (!scrambled.isEmpty() && IsScrambledForm(scrambled))
            plain = UnscrambleText(scrambled, CodecKey);
    } catch (const std::exception&) {
        plain.clear();
    }
    if (plain.isEmpty())
        return MaskKeyOrId(entryName);
    QString masked = MaskKeyOrId(plain);
    if (cut >= 0)
        masked.insert(masked.lastIndexOf(QStringLiteral(" #")), QStringView(entryName).mid(cut));
    return masked;
}

QString MaskSecretsIn(QString line, const QStringList& keysOrIds, const QStringList& passwords,
                      const QStringList& entryNames)
{
    std::vector<std::pair<QString, QString>> replacements;
    for (const QString& name : entryNames) {
        if (name.isEmpty())
            continue;
        replacements.emplace_back(name, MaskEntryName(name));
        const QString scrambled = name.section(QLatin1Char('_'), 0, 0);
        if (!scrambled.isEmpty() && scrambled != name)
            replacements.emplace_back(scrambled, MaskEntryName(scrambled));
    }
    for (const QString& key : keysOrIds)
        if (!key.isEmpty())
            replacements.emplace_back(key, MaskKeyOrId(key));
    for (const QString& pass : passwords)
        if (!pass.isEmpty())
            replacements.emplace_back(pass, QLatin1String(MaskedPassword));
    std::stable_sort(replacements.begin(), replacements.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [secret, mask] : replacements)
        line.replace(secret, mask);
    return line;
}
