#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <filesystem>
#include <string_view>

namespace clash::config {

// Reads a Clash-format profile as subscription panels write it, tolerantly:
// nodes and groups that cannot be read are left out with a warning in
// profile.report, and everything else found wrong is an error there (YAML
// that does not parse, broken settings, a rule naming nothing, group loops).
// The profile may run only when report.ok(). Never throws.
Profile readProfile(std::string_view yamlText);
// The same for a file; an unreadable file is an error too.
Profile readProfileFile(const std::filesystem::path& path);

// readProfile as a value or the reason it is refused: every error, joined.
Result<Profile> parseProfile(std::string_view yamlText);
Result<Profile> loadProfile(const std::filesystem::path& path);

} // namespace clash::config
