/*
 * Checks how the head of an API request is parsed: one request taken apart into decoded pieces,
 * and a list of heads that must be refused.
 */
#include "api/api_request.h"

#include <gtest/gtest.h>

using namespace clash::api;
using clash::proto::ParseStatus;

TEST(ApiRequest, SplitsPathAndQuery)
{
    const auto parsed = parseApiRequestHead(
        "GET /proxies/%E8%8A%82%E7%82%B9%20A/delay?url=http%3A%2F%2Fx%2F&timeout=5000 HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(parsed.status, ParseStatus::Complete);
    // The path is split at its slashes and each segment is percent-decoded, so %20 arrives as a
    // space and the UTF-8 bytes come through unchanged.
    EXPECT_EQ(parsed.request.segments,
              (std::vector<std::string>{"proxies", "\xE8\x8A\x82\xE7\x82\xB9 A", "delay"}));
    EXPECT_EQ(parsed.request.queryValue("url"), "http://x/");
    EXPECT_EQ(parsed.request.queryValue("timeout"), "5000");
}

TEST(ApiRequest, RefusesMalformedRequests)
{
    // Each head ends with its blank line, so none can pass for merely incomplete. The repeated
    // Content-Length is refused although both values agree and the names differ only in case.
    const char* cases[] = {
        "GET /a%zz HTTP/1.1\r\n\r\n",
        "GET /a% HTTP/1.1\r\n\r\n",
        "GET a HTTP/1.1\r\n\r\n",
        "GET / HTTP/2\r\n\r\n",
        "PUT / HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
        "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET / HTTP/1.1\r\nBad header\r\n\r\n",
        // Framing or a Host that two readers could take differently.
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: [::1]evil.example\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: [::1]:80x\r\n\r\n",
        "PUT / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n",
    };
    for (const char* request : cases)
        EXPECT_EQ(parseApiRequestHead(request).status, ParseStatus::Invalid) << request;
}
