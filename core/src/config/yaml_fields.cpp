#include "config/yaml_fields.h"

#include "config/text_util.h"

namespace clash::config::yaml {

YAML::Node field(const YAML::Node& map, std::string_view key)
{
    if (!map.IsMap())
        return YAML::Node(YAML::NodeType::Undefined);
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->first.IsScalar() && it->first.Scalar() == key)
            return it->second;
    }
    return YAML::Node(YAML::NodeType::Undefined);
}

bool isAbsent(const YAML::Node& node)
{
    return !node.IsDefined() || node.IsNull();
}

std::string lineOf(const YAML::Node& node)
{
    const YAML::Mark mark = node.Mark();
    if (mark.is_null())
        return {};
    return " at line " + std::to_string(mark.line + 1);
}

std::optional<std::string> text(const YAML::Node& node)
{
    if (!node.IsScalar())
        return std::nullopt;
    return std::string(trim(node.Scalar()));
}

Result<std::string> readString(const YAML::Node& node, std::string_view what, std::string fallback)
{
    if (isAbsent(node))
        return fallback;
    auto value = text(node);
    if (!value)
        return Result<std::string>::failure(std::string(what) + " must be a text" + lineOf(node));
    return std::move(*value);
}

Result<bool> readBool(const YAML::Node& node, std::string_view what, bool fallback)
{
    if (isAbsent(node))
        return fallback;
    const auto value = text(node);
    // YAML 1.1 spellings too: older panels still write yes/no.
    for (const char* yes : {"true", "yes", "on"}) {
        if (value && equalsIgnoreCase(*value, yes))
            return true;
    }
    for (const char* no : {"false", "no", "off"}) {
        if (value && equalsIgnoreCase(*value, no))
            return false;
    }
    return Result<bool>::failure(std::string(what) + " must be true or false, not " +
                                 quoted(value.value_or("a list or map")) + lineOf(node));
}

Result<uint16_t> readPort(const YAML::Node& node, std::string_view what)
{
    if (isAbsent(node))
        return uint16_t{0};
    const auto value = text(node);
    const auto number = value ? parseDecimal(*value, 65535) : std::nullopt;
    if (!number)
        return Result<uint16_t>::failure("malformed port " + std::string(what) + ": " +
                                         quoted(value.value_or("a list or map")) +
                                         " is not a number from 0 to 65535" + lineOf(node));
    return static_cast<uint16_t>(*number);
}

Result<uint32_t> readUnsigned(const YAML::Node& node, std::string_view what, uint32_t fallback)
{
    if (isAbsent(node))
        return fallback;
    const auto value = text(node);
    const auto number = value ? parseDecimal(*value, UINT32_MAX) : std::nullopt;
    if (!number)
        return Result<uint32_t>::failure(std::string(what) + " must be a whole number, not " +
                                         quoted(value.value_or("a list or map")) + lineOf(node));
    return static_cast<uint32_t>(*number);
}

} // namespace clash::config::yaml
