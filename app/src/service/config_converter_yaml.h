#pragma once

#include <QString>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <yaml-cpp/yaml.h>

// YAML for the client's own edits of profiles and rule lists.
//
// load() and emit() keep every scalar exactly as written: a plain scalar is
// written back plain with the same text ("0123", "1.10", "1e5" and 20-digit
// numbers stay what they were), a quoted one stays quoted. Aliases are
// written out as copies; a document whose copies would add up to more than
// kMaxExpandedNodes nodes is refused before anything is expanded.
//
// parse() and write() give plain data instead: plain scalars typed the way a
// YAML 1.2 reader types them (null, true/false, integers, floats, else text),
// quoted or tagged scalars texts; write() quotes every text that would read
// back as something else.
namespace ConfigYaml {

struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Far above what any real profile needs (a profile with 200,000 rules and
// 5,000 nodes has about 300,000), far below what aliases nested a few levels
// deep can make of a few hundred bytes.
inline constexpr std::size_t kMaxExpandedNodes = 4'000'000;

// Throws Error for text that is not YAML or expands beyond the limit. An
// empty text gives a null node.
YAML::Node load(const QString& text);
// Block style, two spaces per level; throws Error for a map key that is not
// a scalar.
QString emit(const YAML::Node& root);

// Throws Error when some map key, at any depth, is not a text.
void requireTextKeys(const YAML::Node& node);

// Throws Error for text that is not YAML, expands beyond the limit, or has a
// map key that is not a text.
nlohmann::ordered_json parse(const QString& text);
// Block style, two spaces per level.
QString write(const nlohmann::ordered_json& data);

// The number of nodes the document would have with every alias written out;
// stops counting (and answers limit + 1) once past `limit`. Throws Error for
// text that is not YAML.
std::size_t expandedSize(const std::string& text, std::size_t limit = kMaxExpandedNodes);

} // namespace ConfigYaml
