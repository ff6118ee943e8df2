#pragma once

#include "proto/parse_status.h"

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

} // namespace clash::proto
