#pragma once

#include "config/profile.h"
#include "config/yaml_fields.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace clash::config {

// The scalar at `path` in a node's own options map, or "<absent>".
inline std::string nodeOption(const ProxyConfig& proxy,
                              std::initializer_list<std::string_view> path)
{
    const yaml::Value* value = proxy.optionsMap();
    for (const std::string_view key : path)
        value = yaml::field(value, key);
    return value && value->isScalar() ? std::string(value->scalar) : "<absent>";
}

} // namespace clash::config
