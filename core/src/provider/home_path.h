#pragma once

#include "config/result.h"

#include <filesystem>
#include <string_view>

namespace clash::provider {

// `path` (relative to home, or absolute) when it stays inside home once
// "..", and symbolic links of the parts that exist, are followed. A profile
// from a subscription names these paths: it must not reach anything else.
Result<std::filesystem::path> pathInsideHome(const std::filesystem::path& home,
                                             std::string_view path);

// Writes text to path through a temporary file and a rename, so that a crash
// leaves the old file or the new one, never half of one. Creates the folders.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text);

} // namespace clash::provider
