#pragma once

#include <nlohmann/json.hpp>

namespace corvel::demo {

// Key order is part of what the client reads (version lists, records), so
// every document here keeps the order it was written in.
using Json = nlohmann::ordered_json;

} // namespace corvel::demo
