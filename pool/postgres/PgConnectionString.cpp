#include "pool/postgres/PgConnectionString.h"
#include "common/PellixError.h"

#include <QRegularExpression>
#include <cstring>
#include <libpq-fe.h>

namespace {

struct ConninfoOptions {
    PQconninfoOption* options = nullptr;
    ~ConninfoOptions() { PQconninfoFree(options); }
};

QString QuoteValue(const QByteArray& value)
{
    QString text = QString::fromUtf8(value);
    if (!text.isEmpty() && !text.contains(QRegularExpression(QStringLiteral("[\\s'\\\\]"))))
        return text;
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

bool IsSecretKeyword(const PQconninfoOption* option)
{
    return (option->dispchar && std::strchr(option->dispchar, '*'))
        || QByteArray(option->keyword).contains("password");
}

} // namespace

PgConnectionString::PgConnectionString(const QString& text)
{
    char* error = nullptr;
    ConninfoOptions parsed;
    parsed.options = PQconninfoParse(text.toUtf8().constData(), &error);
    if (!parsed.options) {
        // libpq's message may quote a piece of the string, and that piece may
        // be a password.
        PQfreemem(error);
        throw PellixError(QStringLiteral("the connection string cannot be read (libpq key=value form or a postgresql:// URI expected)"));
    }
    for (PQconninfoOption* o = parsed.options; o->keyword; ++o) {
        if (!o->val)
            continue;
        if (qstrcmp(o->keyword, "password") == 0) {
            hadPassword_ = true;
            continue;
        }
        // libpq marks its secret options ("sslpassword", the passphrase of
        // the client key) with "*": used to connect, never shown.
        if (IsSecretKeyword(o))
            secret_ << QByteArray(o->keyword);
        pairs_.emplace_back(QByteArray(o->keyword), QByteArray(o->val));
    }
}

bool PgConnectionString::hasKeyword(const char* keyword) const
{
    for (const auto& [k, v] : pairs_)
        if (k == keyword)
            return true;
    return false;
}

QString PgConnectionString::value(const char* keyword) const
{
    for (const auto& [k, v] : pairs_)
        if (k == keyword)
            return QString::fromUtf8(v);
    return {};
}

void PgConnectionString::setDefault(const char* keyword, const QString& value)
{
    if (!hasKeyword(keyword))
        pairs_.emplace_back(QByteArray(keyword), value.toUtf8());
}

QString PgConnectionString::redacted() const
{
    QStringList parts;
    for (const auto& [k, v] : pairs_)
        if (!secret_.contains(k))
            parts << QString::fromUtf8(k) + QLatin1Char('=') + QuoteValue(v);
    return parts.join(QLatin1Char(' '));
}

QString RedactConnectionText(const QString& text)
{
    QString out = text;
    // key=value form: password=secret, password = 'sec ret'
    static const QRegularExpression keyValue(
        QStringLiteral("(password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'|\\S+)"), QRegularExpression::CaseInsensitiveOption);
    out.replace(keyValue, QStringLiteral("\\1***"));
    // URI form: postgresql://user:secret@host and ?password=secret
    static const QRegularExpression uriUser(QStringLiteral("(://[^:/@\\s]*:)[^@\\s]*@"));
    out.replace(uriUser, QStringLiteral("\\1***@"));
    return out;
}
