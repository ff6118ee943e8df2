#pragma once

#include "proto/http_request.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::api {

// A request to the control interface, origin-form:
//
//   PUT /configs?force=false HTTP/1.1\r\n
//   Host: 127.0.0.1:22345\r\n
//   Content-Length: 27\r\n
//   \r\n
//   {"path": "/home/.../x.yaml"}
struct ApiRequest
{
    std::string method;
    std::vector<std::string>
        segments; // URL-decoded path segments: "/proxies/a%20b" -> {proxies, a b}
    std::map<std::string, std::string> query;
    std::vector<proto::HttpHeader> headers;
    std::string body;
    bool keepAlive = true;
    size_t bodyLength = 0;

    const std::string* header(std::string_view name) const;
    std::string queryValue(const std::string& key) const;
};

struct ApiRequestParse
{
    proto::ParseStatus status = proto::ParseStatus::Incomplete;
    size_t consumed = 0; // the head; the body follows
    ApiRequest request;
};

inline constexpr size_t kMaxApiBody = 1024 * 1024;

ApiRequestParse parseApiRequestHead(std::string_view bytes);

// Percent-decoding; nullopt for a malformed escape. '+' stays '+' in paths.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

} // namespace clash::api
