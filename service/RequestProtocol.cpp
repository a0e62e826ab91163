/*
 * Converts between the wire and JSON: request text parses into a JSON object or throws
 * PellixError, objects write back to text, and datagram bytes decode from and replies encode into
 * the ANSI code page.
 */
#include "service/RequestProtocol.h"
#include "common/AnsiCodec.h"
#include "common/JsonNesting.h"
#include "common/PellixError.h"

JsonObject ParseMessage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The view points into utf8, so that buffer must stay alive until the parse returns.
    JsonObject parsed = ParseNestingBoundedJson<JsonObject>(std::string_view(utf8.constData(), size_t(utf8.size())),
                                                                QStringLiteral("request"));
    // A discarded value marks text that did not parse, and is rejected before the object check.
    if (parsed.is_discarded())
        throw PellixError(QStringLiteral("not JSON"));
    if (!parsed.is_object())
        throw PellixError(QStringLiteral("not a JSON object"));
    return parsed;
}

QString WriteJsonText(const JsonObject& message)
{
    // The library writes exactly the rules above: only '"', '\\' and control
    // characters escaped (lower-case \u00xx), UTF-8 and '/' as they are.
    return JsonTextFromStd(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SetMember(JsonObject& message, const char* name, const QString& value)
{
    message[name] = value.toStdString();
}

QString DecodeDatagram(const QByteArray& bytes)
{
    QString text;
    // Bytes that do not decode throw instead of yielding partial text.
    if (!TryFromAnsi(bytes, text))
        throw PellixError(QStringLiteral("invalid CP949 text"));
    return text;
}

QByteArray EncodeReply(const QString& text)
{
    return ToAnsi(text);
}
