#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clash::proto {

// RFC 4648 base64 with padding, as HTTP Basic credentials use it.
std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);

} // namespace clash::proto
