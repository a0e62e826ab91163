#include "service/RequestProtocol.h"
#include "common/AnsiCodec.h"
#include "common/PellixError.h"

namespace {

QString FromStd(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

} // namespace

JsonObject ParseMessage(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    JsonObject parsed = JsonObject::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        throw PellixError(QStringLiteral("not JSON"));
    if (!parsed.is_object())
        throw PellixError(QStringLiteral("not a JSON object"));
    return parsed;
}

QString ReadMemberText(const JsonObject& message, const char* name)
{
    const auto it = message.find(name);
    if (it == message.end() || it->is_null())
        return {};
    if (it->is_string())
        return FromStd(it->get_ref<const std::string&>());
    return FromStd(it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool ReadMemberFlag(const JsonObject& message, const char* name)
{
    const auto it = message.find(name);
    if (it == message.end())
        return false;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number_float())
        return it->get<double>() != 0.0;
    if (it->is_number_unsigned())
        return it->get<uint64_t>() != 0;
    if (it->is_number_integer())
        return it->get<int64_t>() != 0;
    if (it->is_string())
        return !it->get_ref<const std::string&>().empty();
    return it->is_object() || it->is_array();
}

QString WriteJsonText(const JsonObject& message)
{
    // The library writes exactly the rules above: only '"', '\\' and control
    // characters escaped (lower-case \u00xx), UTF-8 and '/' as they are.
    return FromStd(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void SetMember(JsonObject& message, const char* name, const QString& value)
{
    message[name] = value.toStdString();
}

QString DecodeDatagram(const QByteArray& bytes)
{
    QString text;
    if (!TryFromAnsi(bytes, text))
        throw PellixError(QStringLiteral("invalid CP949 text"));
    return text;
}

QByteArray EncodeReply(const QString& text)
{
    return ToAnsi(text);
}
