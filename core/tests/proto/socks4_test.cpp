/*
 * Feeds whole, cut and malformed SOCKS4 requests to parseRequest and checks the destination, the
 * user id and the bytes consumed.
 */
#include "proto/socks4.h"

#include <gtest/gtest.h>

using namespace clash::proto;
using namespace std::string_literals;

TEST(Socks4, ParsesSocks4AndSocks4a)
{
    struct Case
    {
        std::string bytes;
        TargetAddress destination;
        std::string user;
    };
    const Case cases[] = {
        {"\x04\x01\x00\x50\x7f\x00\x00\x01\x00"s, {"127.0.0.1", 80}, ""},
        {"\x04\x01\x01\xbb\x0a\x00\x00\x02"
         "bob\x00"s,
         {"10.0.0.2", 443},
         "bob"},
        {"\x04\x01\x00\x50\x00\x00\x00\x01\x00"
         "example.com\x00"s,
         {"example.com", 80},
         ""},
    };
    for (const auto& c : cases) {
        for (size_t n = 0; n < c.bytes.size(); ++n)
            ASSERT_EQ(socks4::parseRequest(c.bytes.substr(0, n)).status, ParseStatus::Incomplete);
        const auto parsed = socks4::parseRequest(c.bytes);
        ASSERT_EQ(parsed.status, ParseStatus::Complete);
        EXPECT_EQ(parsed.destination, c.destination);
        EXPECT_EQ(parsed.userId, c.user);
        EXPECT_EQ(parsed.consumed, c.bytes.size());
    }
}

TEST(Socks4, RefusesBadRequests)
{
    // The first case is refused on its version byte alone, and the last because a user id this
    // long without its NUL is not waited for.
    const std::string cases[] = {
        "\x05\x01"s,                                                 // version
        "\x04\x02\x00\x50\x7f\x00\x00\x01\x00"s,                     // BIND
        "\x04\x01\x00\x00\x7f\x00\x00\x01\x00"s,                     // port zero
        "\x04\x01\x00\x50\x00\x00\x00\x01\x00\x00"s,                 // empty 4a host
        "\x04\x01\x00\x50\x7f\x00\x00\x01"s + std::string(300, 'u'), // unterminated user
    };
    for (const auto& bytes : cases)
        EXPECT_EQ(socks4::parseRequest(bytes).status, ParseStatus::Invalid);
}
