#include "config/yaml_fields.h"

#include "config/text_util.h"

namespace clash::config::yaml {

namespace {

template <typename Node>
Result<std::string> readStringOf(const Node& node, std::string_view what, std::string fallback)
{
    if (isAbsent(node))
        return fallback;
    auto value = text(node);
    if (!value)
        return Result<std::string>::failure(std::string(what) + " must be a text" + lineOf(node));
    return std::move(*value);
}

template <typename Node>
Result<bool> readBoolOf(const Node& node, std::string_view what, bool fallback)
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

template <typename Node> Result<uint16_t> readPortOf(const Node& node, std::string_view what)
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

template <typename Node>
Result<uint32_t> readUnsignedOf(const Node& node, std::string_view what, uint32_t fallback)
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

std::string atLine(uint32_t line)
{
    return line == 0 ? std::string() : " at line " + std::to_string(line);
}

} // namespace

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

const Value* field(const Value* map, std::string_view key)
{
    if (!map || !map->isMap())
        return nullptr;
    for (const auto& [name, value] : map->entries) {
        if (name->isScalar() && name->scalar == key)
            return value;
    }
    return nullptr;
}

bool isAbsent(const YAML::Node& node)
{
    return !node.IsDefined() || node.IsNull();
}

bool isAbsent(const Value* value)
{
    return !value || value->isNull();
}

std::string lineOf(const YAML::Node& node)
{
    const YAML::Mark mark = node.Mark();
    return mark.is_null() ? std::string() : atLine(static_cast<uint32_t>(mark.line + 1));
}

std::string lineOf(const Value* value)
{
    return value ? atLine(value->line) : std::string();
}

std::optional<std::string> text(const YAML::Node& node)
{
    if (!node.IsScalar())
        return std::nullopt;
    return std::string(trim(node.Scalar()));
}

std::optional<std::string> text(const Value* value)
{
    if (!value || !value->isScalar())
        return std::nullopt;
    return std::string(trim(value->scalar));
}

Result<std::string> readString(const YAML::Node& node, std::string_view what, std::string fallback)
{
    return readStringOf(node, what, std::move(fallback));
}

Result<std::string> readString(const Value* value, std::string_view what, std::string fallback)
{
    return readStringOf(value, what, std::move(fallback));
}

Result<bool> readBool(const YAML::Node& node, std::string_view what, bool fallback)
{
    return readBoolOf(node, what, fallback);
}

Result<bool> readBool(const Value* value, std::string_view what, bool fallback)
{
    return readBoolOf(value, what, fallback);
}

Result<uint16_t> readPort(const YAML::Node& node, std::string_view what)
{
    return readPortOf(node, what);
}

Result<uint16_t> readPort(const Value* value, std::string_view what)
{
    return readPortOf(value, what);
}

Result<uint32_t> readUnsigned(const YAML::Node& node, std::string_view what, uint32_t fallback)
{
    return readUnsignedOf(node, what, fallback);
}

Result<uint32_t> readUnsigned(const Value* value, std::string_view what, uint32_t fallback)
{
    return readUnsignedOf(value, what, fallback);
}

YAML::Node toYamlCpp(const Value* value)
{
    if (!value)
        return YAML::Node(YAML::NodeType::Undefined);
    switch (value->kind) {
    case Value::Kind::Null:
        return YAML::Node(YAML::NodeType::Null);
    case Value::Kind::Scalar:
        return YAML::Node(std::string(value->scalar));
    case Value::Kind::Sequence: {
        YAML::Node list(YAML::NodeType::Sequence);
        for (const Value* item : value->items)
            list.push_back(toYamlCpp(item));
        return list;
    }
    case Value::Kind::Map:
        break;
    }
    YAML::Node map(YAML::NodeType::Map);
    for (const auto& [key, item] : value->entries)
        map.force_insert(toYamlCpp(key), toYamlCpp(item));
    return map;
}

} // namespace clash::config::yaml
