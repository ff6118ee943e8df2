#pragma once

#include "config/result.h"

#include <filesystem>
#include <string_view>

namespace clash::provider {

// `path` (relative to home, or absolute) when it stays inside home once
// "..", and symbolic links of the parts that exist, are followed. A profile
// from a subscription names these paths: it must not reach anything else.
// For files that are only read (file providers); downloads are written to
// providerCachePath.
Result<std::filesystem::path> pathInsideHome(const std::filesystem::path& home,
                                             std::string_view path);

// The folder of home that provider downloads are kept in. Nothing of the
// core's or the client's own lives there, so no provider can replace it.
inline constexpr std::string_view kProviderFolder = "providers";

struct CachePath
{
    std::filesystem::path path;
    bool moved = false; // an absolute path outside home, kept by its file name
};

// Where an http provider keeps its download, whatever its "path" says: inside
// home's provider folder. A relative path (or an absolute one inside home)
// keeps its place below that folder: "./proxy_providers/x.yaml" is kept as
// providers/proxy_providers/x.yaml, "providers/x.yaml" as itself,
// "./Country.mmdb" as providers/Country.mmdb. An absolute path elsewhere
// (profiles written for routers name /etc/...) is kept by its file name. A
// path that climbs out of home with ".." is refused, as is one that a
// symbolic link leads out of the provider folder.
Result<CachePath> providerCachePath(const std::filesystem::path& home, std::string_view path);

// Writes text to path through a temporary file and a rename, so that a crash
// leaves the old file or the new one, never half of one. Creates the folders.
Status writeFileAtomically(const std::filesystem::path& path, std::string_view text);

} // namespace clash::provider
