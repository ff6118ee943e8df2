#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

// A JSON value of the wrong type where a record expects another: the whole
// read fails, so a record never holds a guessed value.
class JsonTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Strict typed reads for the account records. A missing key or JSON null
// gives an empty member; any other type than the expected one throws
// JsonTypeError naming the key and both types.
namespace json_field {

// The name of a JSON value's type as used in error texts ("string", "float").
std::string typeName(const nlohmann::ordered_json& value);

// Throws unless `json` is an object; `record` names the record in the error.
void requireObject(const nlohmann::ordered_json& json, const char* record);

std::optional<qint64> readInt(const nlohmann::ordered_json& json, const char* key);
std::optional<QString> readString(const nlohmann::ordered_json& json, const char* key);
std::optional<nlohmann::ordered_json> readAny(const nlohmann::ordered_json& json, const char* key);

// Writers: an empty member becomes JSON null, so every key is written.
nlohmann::ordered_json write(const std::optional<qint64>& value);
nlohmann::ordered_json write(const std::optional<QString>& value);
nlohmann::ordered_json write(const std::optional<bool>& value);
nlohmann::ordered_json write(const std::optional<nlohmann::ordered_json>& value);

} // namespace json_field
