#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace clash::engine {

// JSON text for the host and for dashboards. What we report comes partly from
// outside (host names clients asked for, node names, log lines); bytes that
// are not UTF-8 become U+FFFD instead of failing the whole answer.
template <typename Json> std::string jsonText(const Json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace clash::engine
