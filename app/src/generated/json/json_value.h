#pragma once

#include <nlohmann/json.hpp>

// The value under `key`, or JSON null when the key is missing or `json` is
// not an object: the lenient readers treat all three alike.
inline const nlohmann::ordered_json& jsonValueAt(const nlohmann::ordered_json& json,
                                                 const char* key)
{
    static const nlohmann::ordered_json null;
    if (!json.is_object())
        return null;
    const auto it = json.find(key);
    return it == json.end() ? null : *it;
}
