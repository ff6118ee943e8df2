/*
 * Reads single members of a JSON object strictly and writes optional members back. A record reader
 * calls requireObject once and then one read function for each key. A missing key and JSON null
 * both give an empty result, while a wrong type throws and so ends the read of the whole record.
 */
#include "generated/json/base/json_field.h"

#include <limits>

using nlohmann::ordered_json;

namespace json_field {

// The library's type_name() says "number" for integers and reals alike, which would not explain
// why a real was refused.
std::string typeName(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
        return "integer";
    case ordered_json::value_t::number_float:
        return "float";
    default:
        return value.type_name();
    }
}

void requireObject(const ordered_json& json, const char* record)
{
    if (!json.is_object())
        throw JsonTypeError(std::string(record) + " expects a JSON object, got " + typeName(json));
}

namespace {

// The value under `key`, or null when the key is missing.
const ordered_json* find(const ordered_json& json, const char* key)
{
    // On a value that is not an object find() returns end(), so each key would look missing;
    // requireObject has to run first. The returned pointer leads into `json` and lives no longer
    // than it.
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Being noreturn, it can stand as the last statement of readInt without a return after it.
[[noreturn]] void mismatch(const char* key, const char* expected, const ordered_json& value)
{
    throw JsonTypeError(std::string("\"") + key + "\" expects " + expected + ", got " +
                        typeName(value));
}

} // namespace

std::optional<qint64> readInt(const ordered_json& json, const char* key)
{
    const ordered_json* value = find(json, key);
    if (!value)
        return std::nullopt;
    // Parsed integers that are not negative are stored as unsigned, so 7 takes the second test and
    // -7 this one. The real 3.0 passes neither and throws.
    if (value->is_number_integer() && !value->is_number_unsigned())
        return value->get<qint64>();
    // Above the signed 64-bit range an integer cannot be held without loss.
    if (value->is_number_unsigned() &&
        value->get<quint64>() <= quint64(std::numeric_limits<qint64>::max()))
        return qint64(value->get<quint64>());
    mismatch(key, "integer", *value);
}

std::optional<QString> readString(const ordered_json& json, const char* key)
{
    const ordered_json* value = find(json, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        mismatch(key, "string", *value);
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// Takes a value of any type, but null still becomes empty, so a result that is present never holds
// JSON null.
std::optional<ordered_json> readAny(const ordered_json& json, const char* key)
{
    const ordered_json* value = find(json, key);
    if (!value)
        return std::nullopt;
    return *value;
}

// A default-made ordered_json is null, which readInt turns back into an empty member.
ordered_json write(const std::optional<qint64>& value)
{
    return value ? ordered_json(*value) : ordered_json();
}

ordered_json write(const std::optional<QString>& value)
{
    return value ? ordered_json(value->toStdString()) : ordered_json();
}

ordered_json write(const std::optional<bool>& value)
{
    return value ? ordered_json(*value) : ordered_json();
}

ordered_json write(const std::optional<ordered_json>& value)
{
    return value ? *value : ordered_json();
}

} // namespace json_field
