/*
 * Looks up keys and turns scalars into typed values for the section readers. Each typed reader
 * settles the absent or null case first, then takes the trimmed text and parses it, so a failure
 * means that something was written there but could not be used. toYamlCpp instead rebuilds a whole
 * value, with everything below it, as yaml-cpp nodes.
 */
#include "config/yaml_fields.h"

#include "config/text_util.h"

namespace clash::config::yaml {

namespace {

std::string atLine(uint32_t line)
{
    // Lines count from 1, which leaves 0 free to mean that no position is known.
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
    // A linear search in which the first of several equal keys wins; keys that are null, a list or
    // a map never match.
    for (const auto& [name, value] : map->entries) {
        if (name->isScalar() && name->scalar == key)
            return value;
    }
    return nullptr;
}

bool isAbsent(const Value* value)
{
    return !value || value->isNull();
}

std::string lineOf(const Value* value)
{
    return value ? atLine(value->line) : std::string();
}

std::optional<std::string> text(const Value* value)
{
    if (!value || !value->isScalar())
        return std::nullopt;
    return std::string(trim(value->scalar));
}

Result<std::string> readString(const Value* value, std::string_view what, std::string fallback)
{
    // A quoted empty text is neither absent nor null, so it is returned as "" and does not turn
    // into the fallback.
    if (isAbsent(value))
        return fallback;
    auto scalar = text(value);
    if (!scalar)
        return Result<std::string>::failure(std::string(what) + " must be a text" + lineOf(value));
    return std::move(*scalar);
}

Result<bool> readBool(const Value* value, std::string_view what, bool fallback)
{
    if (isAbsent(value))
        return fallback;
    const auto scalar = text(value);
    // YAML 1.1 spellings too: older panels still write yes/no and y/n.
    for (const char* yes : {"true", "yes", "on", "y"}) {
        // For a list or map there is no scalar, so neither loop matches and control reaches the
        // error below.
        if (scalar && equalsIgnoreCase(*scalar, yes))
            return true;
    }
    for (const char* no : {"false", "no", "off", "n"}) {
        if (scalar && equalsIgnoreCase(*scalar, no))
            return false;
    }
    return Result<bool>::failure(std::string(what) + " must be true or false, not " +
                                 quotedText(scalar.value_or("a list or map")) + lineOf(value));
}

Result<uint16_t> readPort(const Value* value, std::string_view what)
{
    // Port 0 doubles as "not given": the caller cannot tell "port: 0" from a missing key.
    if (isAbsent(value))
        return uint16_t{0};
    const auto scalar = text(value);
    const auto number = scalar ? parseDecimal(*scalar, 65535) : std::nullopt;
    if (!number)
        return Result<uint16_t>::failure("malformed port " + std::string(what) + ": " +
                                         quotedText(scalar.value_or("a list or map")) +
                                         " is not a number from 0 to 65535" + lineOf(value));
    // parseDecimal has already capped the number, so the cast loses nothing: 70000 is refused
    // instead of wrapping to 4464.
    return static_cast<uint16_t>(*number);
}

Result<uint32_t> readUnsigned(const Value* value, std::string_view what, uint32_t fallback)
{
    if (isAbsent(value))
        return fallback;
    const auto scalar = text(value);
    // The same cap protects the narrowing below: 4294967296 is an error, not 0.
    const auto number = scalar ? parseDecimal(*scalar, UINT32_MAX) : std::nullopt;
    if (!number)
        return Result<uint32_t>::failure(std::string(what) + " must be a whole number, not " +
                                         quotedText(scalar.value_or("a list or map")) +
                                         lineOf(value));
    return static_cast<uint32_t>(*number);
}

YAML::Node toYamlCpp(const Value* value)
{
    if (!value)
        return YAML::Node(YAML::NodeType::Undefined);
    switch (value->kind) {
    case Value::Kind::Null:
        return YAML::Node(YAML::NodeType::Null);
    case Value::Kind::Scalar:
        // Copied into a string of its own, so the node does not depend on the Document that holds
        // the scalar.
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
    // force_insert appends the pair without searching for an equal key, so repeated keys and the
    // order of entries are kept.
    for (const auto& [key, item] : value->entries)
        map.force_insert(toYamlCpp(key), toYamlCpp(item));
    return map;
}

} // namespace clash::config::yaml
