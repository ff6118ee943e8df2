#pragma once

#include <string_view>

namespace clash::dns {

// Domain patterns of "fake-ip-filter", "nameserver-policy" and the fallback
// filter: "+.x" (x and every name below it), "*.x" (exactly one label more),
// ".x" (any name below x), "*" (any name) or an exact name. Both sides are
// lower case without a trailing dot.
bool matchesPattern(std::string_view name, std::string_view pattern);

} // namespace clash::dns
