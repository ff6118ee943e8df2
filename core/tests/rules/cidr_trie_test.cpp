/*
 * Checks that a lookup in CidrTrie returns the lowest rule index among the prefixes covering an
 * address, with IPv4 and IPv6 kept apart.
 */
#include "rules/cidr_trie.h"

#include <gtest/gtest.h>

namespace clash::rules {
namespace {

config::IpPrefix prefix(const char* text)
{
    return config::parseIpPrefix(text).value();
}

TEST(CidrTrie, LowestIndexAmongCoveringPrefixes)
{
    CidrTrie trie;
    EXPECT_TRUE(trie.empty());
    trie.insert(prefix("10.1.0.0/16"), 5);
    trie.insert(prefix("10.0.0.0/8"), 7);
    trie.insert(prefix("10.1.2.0/24"), 2);
    trie.insert(prefix("10.1.2.3/32"), 9);
    trie.insert(prefix("2001:db8::/32"), 4);
    trie.insert(prefix("::/0"), 11);

    const std::pair<const char*, uint32_t> cases[] = {
        {"10.1.2.3", 2},    {"10.1.3.1", 5},     {"10.200.0.1", 7}, {"11.0.0.1", kNoRule},
        {"2001:db8::1", 4}, {"2001:db9::1", 11}, {"::1", 11},
    };
    for (const auto& [address, expected] : cases)
        EXPECT_EQ(trie.find(prefix(address)), expected) << address;
}

TEST(CidrTrie, ZeroLengthPrefixCoversItsFamilyOnly)
{
    CidrTrie trie;
    trie.insert(prefix("0.0.0.0/0"), 3);
    EXPECT_EQ(trie.find(prefix("203.0.113.1")), 3u);
    EXPECT_EQ(trie.find(prefix("2001:db8::1")), kNoRule);
}

} // namespace
} // namespace clash::rules
