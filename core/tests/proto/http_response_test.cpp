/*
 * Runs parseHttpResponseHead over a table of byte strings and checks the status, the code and the
 * number of bytes used up by a complete head.
 */
#include "proto/http_response.h"

#include <gtest/gtest.h>

using namespace clash::proto;

TEST(HttpResponseHead, ReadsStatusCodes)
{
    struct Case
    {
        std::string bytes;
        ParseStatus status;
        int code;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", ParseStatus::Complete, 200},
        {"HTTP/1.0 407 Proxy Authentication Required\r\nX: y\r\n\r\nbody", ParseStatus::Complete,
         407},
        {"HTTP/1.1 204\r\n\r\n", ParseStatus::Complete, 204},
        {"HTTP/1.1 200 OK\r\n", ParseStatus::Incomplete, 0},
        {"HTTP/2 200\r\n\r\n", ParseStatus::Invalid, 0},
        {"HTTP/1.1 2x0 OK\r\n\r\n", ParseStatus::Invalid, 0},
        {"SSH-2.0-OpenSSH\r\n\r\n", ParseStatus::Invalid, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = parseHttpResponseHead(c.bytes);
        EXPECT_EQ(parsed.status, c.status) << c.bytes;
        EXPECT_EQ(parsed.statusCode, c.code) << c.bytes;
        if (c.status == ParseStatus::Complete) {
            // The head ends after the blank line, so the 407 case consumes 48 + 4 = 52 bytes and
            // leaves its four "body" bytes to the caller.
            EXPECT_EQ(parsed.consumed, c.bytes.find("\r\n\r\n") + 4);
        }
    }
}
