#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::proto {

struct HttpHeader
{
    std::string name;
    std::string value;
};

// A proxy request head as a client sends it to an HTTP proxy:
//
//   CONNECT example.com:443 HTTP/1.1\r\n          authority-form: a tunnel
//   GET http://example.com/a?b HTTP/1.1\r\n        absolute-form: one forwarded request
//   Name: value\r\n                                 any number of header lines
//   \r\n                                            end of the head
//
// Origin-form ("GET / HTTP/1.1") is not a proxy request and is refused.
struct HttpRequestHead
{
    std::string method;
    std::string target;
    int versionMinor = 1;
    std::vector<HttpHeader> headers;
    TargetAddress destination;
    std::string originForm; // path and query for the upstream request line
    bool connect = false;
    bool keepAlive = true;
    bool upgrade = false;
    bool chunked = false;
    std::optional<uint64_t> contentLength;

    const std::string* header(std::string_view name) const;
};

struct HttpRequestParse
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0; // bytes of the head, including the blank line
    int errorStatus = 0; // HTTP status for the error reply when Invalid
    std::string error;
    HttpRequestHead head;
};

inline constexpr size_t kMaxHttpHead = 16 * 1024;
inline constexpr size_t kMaxHttpHeaders = 100;

HttpRequestParse parseHttpRequestHead(std::string_view bytes);

// The head to send upstream for a forwarded (non-CONNECT) request: origin-form
// request line, hop-by-hop and proxy headers removed, "Connection: close" so
// that the end of the response is the end of the upstream connection.
std::string encodeForwardedHead(const HttpRequestHead& head);

// Splits "host:port" or "[v6]:port"; the port falls back to defaultPort when absent.
std::optional<TargetAddress> parseAuthority(std::string_view authority, uint16_t defaultPort);

// A Host header value: empty, or "name[:port]" / "[v6][:port]" and nothing more.
bool isValidHost(std::string_view value);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace clash::proto
