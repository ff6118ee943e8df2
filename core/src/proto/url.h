#pragma once

#include "proto/target_address.h"

#include <optional>
#include <string>
#include <string_view>

namespace clash::proto {

// An http:// or https:// address split for a single request:
//   scheme "://" [userinfo "@"] host [":" port] [path ["?" query]] ["#" fragment]
struct HttpUrl
{
    bool https = false;
    TargetAddress authority;
    std::string pathAndQuery = "/";
};

std::optional<HttpUrl> parseHttpUrl(std::string_view url);

} // namespace clash::proto
