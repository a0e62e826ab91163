#pragma once

#include <QString>
#include <cstdint>
#include <string>

// How the system reads members of the JSON it receives, the same for client
// requests and the distribution server's pages. Member names match exactly.
// Works with nlohmann::json and nlohmann::ordered_json alike.

inline QString JsonTextFromStd(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A member read as text: a string's value, the compact JSON text of any
// other value, the empty text for null or a missing member.
template <class Json>
QString ReadMemberText(const Json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return JsonTextFromStd(it->template get_ref<const std::string&>());
    return JsonTextFromStd(it->dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A member read as a flag: true for true, a non-zero number, any non-empty
// string ("false" and "0" included), an object or an array.
template <class Json>
bool ReadMemberFlag(const Json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return false;
    if (it->is_boolean())
        return it->template get<bool>();
    if (it->is_number_float())
        return it->template get<double>() != 0.0;
    if (it->is_number_unsigned())
        return it->template get<uint64_t>() != 0;
    if (it->is_number_integer())
        return it->template get<int64_t>() != 0;
    if (it->is_string())
        return !it->template get_ref<const std::string&>().empty();
    return it->is_object() || it->is_array();
}
