#pragma once

#include "proto/parse_status.h"

#include <optional>
#include <string_view>

namespace clash::proto {

// The head of an HTTP/1.x response, as an upstream HTTP proxy answers CONNECT
// or a web server answers a latency probe:
//
//   HTTP/1.1 200 Connection established\r\n
//   Name: value\r\n ...
//   \r\n
struct HttpResponseParse
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    int statusCode = 0;
};

HttpResponseParse parseHttpResponseHead(std::string_view bytes);

// The value of the first header named `name` (any case) in a response head,
// blanks around it removed; nothing when the head has no such header.
std::optional<std::string_view> responseHeader(std::string_view head, std::string_view name);

} // namespace clash::proto
