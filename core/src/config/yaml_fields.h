#pragma once

#include "config/result.h"
#include "config/yaml_tree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <yaml-cpp/yaml.h>

// Lenient readers for the scalar fields of a profile. Panels write the same
// value in several shapes (7890, "7890", True), so every reader works on the
// scalar's text and never on throwing conversions. They read the profile's
// own tree (yaml::Value), an absent value being nullptr.
namespace clash::config::yaml {

// The value under `key` in a map, or absent when the map has no such key
// (or `map` is not a map). Keys are compared as written. The yaml-cpp form
// serves the rule providers, which are still kept as yaml-cpp nodes.
YAML::Node field(const YAML::Node& map, std::string_view key);
const Value* field(const Value* map, std::string_view key);

// True when the node is absent or an explicit null ("port:" or "port: ~").
bool isAbsent(const Value* value);

// " at line N" for messages, or "" when the node carries no position.
std::string lineOf(const Value* value);

// A scalar's text with surrounding blanks removed; nullopt for maps, lists and nulls.
std::optional<std::string> text(const Value* value);

// The readers below name `what` in their error text. An absent node yields `fallback`.
Result<std::string> readString(const Value* value, std::string_view what,
                               std::string fallback = {});
Result<bool> readBool(const Value* value, std::string_view what, bool fallback);
Result<uint16_t> readPort(const Value* value, std::string_view what);
Result<uint32_t> readUnsigned(const Value* value, std::string_view what, uint32_t fallback);

// The same value as a yaml-cpp node (without positions), for the rule
// providers. Shared values are copied once per place they appear.
YAML::Node toYamlCpp(const Value* value);

} // namespace clash::config::yaml
