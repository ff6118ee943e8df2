#pragma once

#include "generated/json/base/json_text_form.h"

#include <QDateTime>
#include <QString>
#include <any>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A string-keyed JSON object, the "Map" of the conversions.
using JsonMap = nlohmann::ordered_json::object_t;

// The name a conversion reports for its target type. Records declare their
// own as `static constexpr std::string_view jsonTypeName`; a plain JSON
// value is "dynamic", the type that any value already is.
template <typename T> struct JsonTypeName
{
    static constexpr std::string_view value = T::jsonTypeName;
};
template <> struct JsonTypeName<qint64>
{
    static constexpr std::string_view value = "int";
};
template <> struct JsonTypeName<double>
{
    static constexpr std::string_view value = "double";
};
template <> struct JsonTypeName<bool>
{
    static constexpr std::string_view value = "bool";
};
template <> struct JsonTypeName<QString>
{
    static constexpr std::string_view value = "String";
};
template <> struct JsonTypeName<QDateTime>
{
    static constexpr std::string_view value = "DateTime";
};
template <> struct JsonTypeName<JsonMap>
{
    static constexpr std::string_view value = "Map<String, dynamic>";
};
template <> struct JsonTypeName<nlohmann::ordered_json>
{
    static constexpr std::string_view value = "dynamic";
};

// Lenient reads of loosely typed values from the core: a value that does
// not convert becomes empty, never an error for the caller. Failures other
// than an unparsable integer leave one "asT<" line with a stack trace on
// the console so a changed core format is noticed.
class JsonConvert
{
public:
    using Reader = std::any (*)(const nlohmann::ordered_json&);

    // Record type name -> reader, for the record types asT can build.
    static const std::map<std::string, Reader, std::less<>>& _convertFuncMap();

    template <typename T> std::optional<T> convert(const nlohmann::ordered_json& value) const
    {
        if (value.is_null())
            return std::nullopt;
        return asT<T>(value);
    }

    // A list whose every element converts, or an empty list (not empty) as
    // soon as one does not: never a partial list.
    template <typename T>
    std::optional<std::vector<T>> convertListNotNull(const nlohmann::ordered_json& value) const;

    template <typename T> std::optional<T> asT(const nlohmann::ordered_json& value) const;

private:
    static void reportFailure(std::string_view typeName, std::string_view error);

    static std::optional<qint64> exactInt(const nlohmann::ordered_json& value);
    static std::optional<qint64> intFromText(const std::string& text);
    static double doubleFromText(const std::string& text);
    static QDateTime dateTimeFromText(const std::string& text);
    static bool boolFromText(const std::string& text);
    static std::any readRecord(std::string_view typeName, const nlohmann::ordered_json& value);

    template <typename T> static std::optional<T> exact(const nlohmann::ordered_json& value);
    template <typename T> static std::optional<T> fromText(const nlohmann::ordered_json& value);
};

// The one process-wide converter, made on first use.
const JsonConvert& jsonConvert();

template <typename T> std::optional<T> JsonConvert::exact(const nlohmann::ordered_json& value)
{
    if constexpr (std::is_same_v<T, nlohmann::ordered_json>)
        return value;
    else if constexpr (std::is_same_v<T, qint64>)
        return exactInt(value);
    else if constexpr (std::is_same_v<T, double>)
        return value.is_number_float() ? std::optional<double>(value.get<double>()) : std::nullopt;
    else if constexpr (std::is_same_v<T, bool>)
        return value.is_boolean() ? std::optional<bool>(value.get<bool>()) : std::nullopt;
    else if constexpr (std::is_same_v<T, QString>)
        return value.is_string()
                   ? std::optional<QString>(QString::fromStdString(value.get<std::string>()))
                   : std::nullopt;
    else if constexpr (std::is_same_v<T, JsonMap>)
        return value.is_object() ? std::optional<JsonMap>(value.get_ref<const JsonMap&>())
                                 : std::nullopt;
    else
        return std::nullopt; // a date or a record is never a plain JSON value
}

template <typename T> std::optional<T> JsonConvert::fromText(const nlohmann::ordered_json& value)
{
    const std::string text = json_text::textForm(value);
    if constexpr (std::is_same_v<T, QString>)
        return QString::fromStdString(text);
    else if constexpr (std::is_same_v<T, qint64>)
        return intFromText(text);
    else if constexpr (std::is_same_v<T, double>)
        return doubleFromText(text);
    else if constexpr (std::is_same_v<T, QDateTime>)
        return dateTimeFromText(text);
    else if constexpr (std::is_same_v<T, bool>)
        return boolFromText(text);
    else if constexpr (std::is_same_v<T, JsonMap>)
        throw std::runtime_error("a " + std::string(value.type_name()) + " is not a " +
                                 std::string(JsonTypeName<T>::value));
    else
        return std::any_cast<T>(readRecord(JsonTypeName<T>::value, value));
}

template <typename T> std::optional<T> JsonConvert::asT(const nlohmann::ordered_json& value) const
{
    if (auto same = exact<T>(value))
        return same;
    try {
        return fromText<T>(value);
    } catch (const std::exception& error) {
        reportFailure(JsonTypeName<T>::value, error.what());
        return std::nullopt;
    }
}

template <typename T>
std::optional<std::vector<T>>
JsonConvert::convertListNotNull(const nlohmann::ordered_json& value) const
{
    if (value.is_null())
        return std::nullopt;
    try {
        if (!value.is_array())
            throw std::runtime_error("a " + std::string(value.type_name()) + " is not a list");
        std::vector<T> list;
        list.reserve(value.size());
        for (const auto& element : value) {
            std::optional<T> item = asT<T>(element);
            bool empty = !item.has_value();
            if constexpr (std::is_same_v<T, nlohmann::ordered_json>)
                empty = empty || item->is_null();
            if (empty)
                throw std::runtime_error("list element " + std::to_string(list.size()) +
                                         " is empty");
            list.push_back(std::move(*item));
        }
        return list;
    } catch (const std::exception& error) {
        reportFailure(JsonTypeName<T>::value, error.what());
        return std::vector<T>{};
    }
}
