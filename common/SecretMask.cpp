#include "common/SecretMask.h"
#include "common/ScrambleCodec.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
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
        return line;

    QString out = line;
    static const QRegularExpression member(
        QStringLiteral(R"re("(pass|orgkey|expkey|id|info)"(\s*:\s*)"((?:[^"\\]|\\.)*)")re"));
    QString rebuilt;
    qsizetype from = 0;
    for (auto it = member.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        rebuilt += QStringView(out).mid(from, m.capturedStart(3) - from);
        rebuilt += maskedJsonString(m.captured(1), m.captured(3));
        from = m.capturedEnd(3);
    }
    rebuilt += QStringView(out).mid(from);
    out = rebuilt;

    // "ack_loginid: ID, PASS, UNIQUE" and "ack_loginid : ID,PASS".
    static const QRegularExpression listed(QStringLiteral(R"re(^(.*ack_loginid: )(.*?), (.*), ([^,]*)$)re"));
    static const QRegularExpression answered(QStringLiteral(R"re(^(.*ack_loginid : )([^,]*),(.*)$)re"));
    if (const auto m = listed.match(out); m.hasMatch())
        return m.captured(1) + MaskKeyOrId(m.captured(2)) + QStringLiteral(", ") + QLatin1String(MaskedPassword)
            + QStringLiteral(", ") + m.captured(4);
    if (const auto m = answered.match(out); m.hasMatch())
        return m.captured(1) + MaskKeyOrId(m.captured(2)) + QLatin1Char(',') + QLatin1String(MaskedPassword);
    return out;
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
