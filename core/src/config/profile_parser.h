#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <filesystem>
#include <string_view>

namespace clash::config {

// Reads a Clash-format profile as subscription panels write it and checks
// that it holds together (names unique, members, targets and rule providers
// defined, no group loops). Never throws: every problem, including YAML
// syntax errors, comes back as an error text that names the offending item.
Result<Profile> parseProfile(std::string_view yamlText);

// The same for a file; an unreadable file is an error too.
Result<Profile> loadProfile(const std::filesystem::path& path);

} // namespace clash::config
