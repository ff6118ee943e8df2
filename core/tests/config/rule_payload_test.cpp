/*
 * Checks the payload parsers on their own: address prefixes, port ranges and domain names, each
 * with the forms it must refuse.
 */
#include "config/rule_payload.h"

#include <gtest/gtest.h>

namespace clash::config {
namespace {

TEST(RulePayload, ParsesPrefixesAndClearsHostBits)
{
    const auto v4 = parseIpPrefix("10.1.2.3/8");
    ASSERT_TRUE(v4);
    EXPECT_FALSE(v4->v6);
    EXPECT_EQ(v4->length, 8);
    EXPECT_EQ(v4->bytes[0], 10);
    EXPECT_EQ(v4->bytes[1], 0);
    EXPECT_EQ(v4->bytes[3], 0);

    // 33 bits are four whole bytes and one bit more, so the fifth byte goes from ff to 80.
    const auto v6 = parseIpPrefix("2001:db8:ffff::1/33");
    ASSERT_TRUE(v6);
    EXPECT_TRUE(v6->v6);
    EXPECT_EQ(v6->length, 33);
    EXPECT_EQ(v6->bytes[4], 0x80); // only the first bit of the fifth byte survives
    EXPECT_EQ(v6->bytes[15], 0);

    // Without a length, an IPv4 address stands for itself alone, a prefix of 32.
    const auto host = parseIpPrefix("192.168.1.1");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->length, 32);
}

TEST(RulePayload, RejectsMalformedPrefixes)
{
    for (const char* text :
         {"", "/8", "10.0.0.0/", "10.0.0.0/33", "::/129", "10.0.0/8", "example.com/8",
          "10.0.0.0/-1", "10.0.0.0/8/8", "fe80::1%eth0/64", "10.0.0.0/ 8", "1.2.3.4.5/32"})
        EXPECT_FALSE(parseIpPrefix(text)) << text;
}

TEST(RulePayload, PortsAndRanges)
{
    // A single port is a range whose two ends are equal.
    const auto single = parsePortRange("443");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->first, 443);
    EXPECT_EQ(single->last, 443);
    const auto range = parsePortRange("8000-9000");
    ASSERT_TRUE(range);
    EXPECT_EQ(range->first, 8000);
    EXPECT_EQ(range->last, 9000);
    // The last number is too large for common integer types and must be refused, not wrapped
    // round.
    for (const char* text :
         {"", "65536", "-1", "9000-8000", "80-", "http", "1-2-3", "99999999999999999999"})
        EXPECT_FALSE(parsePortRange(text)) << text;
}

TEST(RulePayload, DomainsAreLowerCaseWithoutTrailingDot)
{
    EXPECT_EQ(normalizeDomain("WWW.Example.COM."), "www.example.com");
    EXPECT_EQ(normalizeDomain(" example.com "), "example.com");
}

} // namespace
} // namespace clash::config
