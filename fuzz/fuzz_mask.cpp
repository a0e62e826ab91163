// The masking of debug lines. The input is UTF-16LE text (so lone
// surrogates reach it, as from a UTF-16LE List.ini), cut at U+0000 into an
// account ID, a password and a client's text. Properties, on each line the
// server writes with them, passed through the debug channel's escaping and
// masking:
// - the password never shows: the line masks the same with any other
//   password of the same length;
// - the ID shows only as its mask (ends and fingerprint);
// - the cost is linear in the line's length: the input repeated to a line
//   of 8 Ki characters costs at most eight times what it costs repeated to
//   2 Ki (four times is linear, sixteen quadratic), unless the long line
//   stays within a budget per character.
#include "common/ControlEscape.h"
#include "common/SecretMask.h"
#include "fuzz/FuzzSupport.h"

#include <QStringList>
#include <algorithm>
#include <ctime>

namespace {

const QString Prefix = QStringLiteral("VarnokCdkey : ");
constexpr qsizetype ShortLine = 2048;
constexpr qsizetype LongLine = 8192;
// CPU time a long line may take whatever its growth, sanitizers and
// coverage included; the replaced pattern took about twice as much on
// its seed here (backtracking_commas).
constexpr double FreeNsPerCharacter = 2000;
// Slack for the clock's noise on the short line.
constexpr double SlackNs = 1e6;

QString masked(const QString& line)
{
    return MaskLogLine(EscapeControlCharacters(line));
}

// As the server's JSON writer escapes a string's text.
QString jsonEscaped(const QString& text)
{
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + QString(c);
        else if (c.unicode() < 0x20)
            out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString listedLine(const QString& id, const QString& pass)
{
    return Prefix + QStringLiteral("ack_loginid: ") + id + QStringLiteral(", ") + pass + QStringLiteral(", 183406034");
}

QString answeredLine(const QString& id, const QString& pass)
{
    return Prefix + QStringLiteral("ack_loginid : ") + id + QLatin1Char(',') + pass;
}

// The reply echoes the client's members before the account's.
QString replyLine(const QString& id, const QString& pass, const QString& client)
{
    return Prefix + QStringLiteral("Process_Ack_CdkeyInfo : {\"command\":\"ack_loginid\",\"ip\":\"") + jsonEscaped(client)
        + QStringLiteral("\",\"id\":\"") + jsonEscaped(id) + QStringLiteral("\",\"pass\":\"") + jsonEscaped(pass)
        + QStringLiteral("\"}");
}

QString urlLine(const QString& pass)
{
    return Prefix + QStringLiteral("True, ftp://qoplan:") + pass
        + QStringLiteral("@ftp.example/dorvane/kupa/a.zip, /opt/a.zip, googledrive : True");
}

// A password a URL can carry as it is (nothing that ends the authority).
bool fitsUrl(const QString& pass)
{
    for (QChar c : pass)
        if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('"')
            || c == QLatin1Char('\'') || c == QLatin1Char('<') || c == QLatin1Char('>') || c.isSpace()
            || c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F))
            return false;
    return true;
}

double cpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

double maskingNs(const QString& line)
{
    const double start = cpuNs();
    const QString out = MaskLogLine(line);
    return cpuNs() - start;
}

QString repeated(const QString& head, const QString& unit, qsizetype length)
{
    QString line = head;
    line.reserve(length + unit.size());
    while (line.size() < length)
        line += unit;
    return line;
}

void checkLinearCost(const QString& head, const QString& unit)
{
    const QString shortLine = repeated(head, unit, ShortLine);
    const QString longLine = repeated(head, unit, LongLine);
    // The thread's CPU time takes in the page faults of the sanitizer's
    // allocator now and then: only a growth seen three times in a row counts.
    double shortNs = 0;
    double longNs = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        shortNs = maskingNs(shortLine);
        longNs = maskingNs(longLine);
        // Twice the linear growth: four times the length may cost eight times.
        const double growth = 2 * shortNs * double(longLine.size()) / double(shortLine.size()) + SlackNs;
        if (longNs <= std::max(growth, FreeNsPerCharacter * double(longLine.size())))
            return;
    }
    FuzzFail("masking time grows faster than the line", __FILE__, __LINE__,
             QStringLiteral("%1 ms for %2 characters, %3 ms for %4: %5")
                 .arg(longNs / 1e6).arg(longLine.size()).arg(shortNs / 1e6).arg(shortLine.size())
                 .arg(longLine.left(200)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input(reinterpret_cast<const QChar*>(data), qsizetype(size / 2));
    const QStringList parts = input.split(QChar(0));
    const QString id = parts.value(0);
    const QString pass = parts.value(1);
    const QString client = parts.value(2);
    const QString otherPass(pass.size(), QLatin1Char('x'));

    // The password never shows.
    FUZZ_CHECK(masked(listedLine(id, pass)) == masked(listedLine(id, otherPass)), listedLine(id, pass));
    FUZZ_CHECK(masked(answeredLine(id, pass)) == masked(answeredLine(id, otherPass)), answeredLine(id, pass));
    FUZZ_CHECK(masked(replyLine(id, pass, client)) == masked(replyLine(id, otherPass, client)),
               replyLine(id, pass, client));
    if (fitsUrl(pass))
        FUZZ_CHECK(masked(urlLine(pass)) == masked(urlLine(otherPass)), urlLine(pass));

    // The ID shows as its mask. An ID holding the line's own separator
    // cannot be told from its fields (the password covers that case).
    const QString escapedId = EscapeControlCharacters(id);
    if (!escapedId.contains(QStringLiteral(", "))) {
        const QString expected = Prefix + QStringLiteral("ack_loginid: ") + MaskKeyOrId(escapedId)
            + QStringLiteral(", ***, 183406034");
        FUZZ_CHECK(masked(listedLine(id, pass)) == MaskUrlPasswords(expected), listedLine(id, pass));
    }
    if (!escapedId.contains(QLatin1Char(','))) {
        const QString expected = Prefix + QStringLiteral("ack_loginid : ") + MaskKeyOrId(escapedId) + QStringLiteral(",***");
        FUZZ_CHECK(masked(answeredLine(id, pass)) == MaskUrlPasswords(expected), answeredLine(id, pass));
    }
    {
        QString idMask = MaskKeyOrId(EscapeControlCharacters(jsonEscaped(id)));
        idMask.replace(QLatin1Char('\\'), QLatin1Char('*')).replace(QLatin1Char('"'), QLatin1Char('*'));
        const QString expected = Prefix + QStringLiteral("Process_Ack_CdkeyInfo : {\"command\":\"ack_loginid\",\"ip\":\"")
            + EscapeControlCharacters(jsonEscaped(client)) + QStringLiteral("\",\"id\":\"") + idMask
            + QStringLiteral("\",\"pass\":\"***\"}");
        FUZZ_CHECK(masked(replyLine(id, pass, client)) == MaskUrlPasswords(expected), replyLine(id, pass, client));
    }

    // Linear cost: the input repeated, alone and after either marker.
    if (!input.isEmpty()) {
        checkLinearCost(Prefix, input);
        checkLinearCost(Prefix + QStringLiteral("ack_loginid: "), input);
        checkLinearCost(Prefix + QStringLiteral("ack_loginid : "), input);
    }
    return 0;
}
