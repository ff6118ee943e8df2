#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// What each setting holds and how a candidate value is checked.
namespace SettingChecks {

enum class Kind {
    Token,           // letters, digits and "-._~": safe in a header and a query
    Address,         // an absolute http(s) address
    BaseAddressList, // non-empty list of scheme://host[:port], no path
    Port,            // a TCP port number, 1 to 65535
    Switch, // on or off: true/false in a file; 1/0, true/false, on/off, yes/no in a variable
};

struct Key
{
    const char* name;        // in the settings files
    const char* environment; // the overriding variable
    Kind kind;
    // Used when no layer gives a value; null = a layer must give one.
    const char* fallback = nullptr;
};

// Every setting, in documentation order.
const std::vector<Key>& keys();
const Key* find(const QString& name);

// The checked value (a single value is a list of one), or nullopt with the
// reason in *error.
std::optional<QStringList> fromJson(Kind kind, const nlohmann::json& value, QString* error);
// Environment form: lists are comma-separated.
std::optional<QStringList> fromText(Kind kind, const QString& value, QString* error);

} // namespace SettingChecks
