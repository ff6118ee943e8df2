#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <stdexcept>

// Plain data for a YAML document and back. Plain scalars are typed the way a
// YAML 1.2 reader types them (null, true/false, integers, floats, else text);
// quoted or tagged scalars stay texts. Writing quotes every text that would
// otherwise read back as something else, so reading the output gives the
// same data.
namespace ConfigYaml {

struct Error : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Throws Error for text that is not YAML or a map key that is not a text.
nlohmann::ordered_json parse(const QString& text);
// Block style, two spaces per level.
QString write(const nlohmann::ordered_json& data);

} // namespace ConfigYaml
