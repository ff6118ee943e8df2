#include "config/rule_line.h"

#include <gtest/gtest.h>

namespace clash::config {
namespace {

struct GoodLine
{
    const char* text;
    const char* type;
    const char* payload;
    const char* target;
    size_t params;
};

TEST(RuleLine, SplitsEveryKnownType)
{
    const GoodLine cases[] = {
        {"DOMAIN,example.com,Proxy", "DOMAIN", "example.com", "Proxy", 0},
        {"DOMAIN-SUFFIX, google.com , Proxy", "DOMAIN-SUFFIX", "google.com", "Proxy", 0},
        {"domain-keyword,ads,REJECT", "DOMAIN-KEYWORD", "ads", "REJECT", 0},
        {"GEOIP,CN,DIRECT", "GEOIP", "CN", "DIRECT", 0},
        {"GEOIP,LAN,DIRECT,no-resolve", "GEOIP", "LAN", "DIRECT", 1},
        {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR", "10.0.0.0/8", "DIRECT", 1},
        {"IP-CIDR6,2001:db8::/32,DIRECT", "IP-CIDR6", "2001:db8::/32", "DIRECT", 0},
        {"SRC-IP-CIDR,192.168.0.0/16,DIRECT", "SRC-IP-CIDR", "192.168.0.0/16", "DIRECT", 0},
        {"SRC-PORT,1000-2000,DIRECT", "SRC-PORT", "1000-2000", "DIRECT", 0},
        {"DST-PORT,443,Proxy", "DST-PORT", "443", "Proxy", 0},
        {"RULE-SET,ads,REJECT", "RULE-SET", "ads", "REJECT", 0},
        {"MATCH,Proxy", "MATCH", "", "Proxy", 0},
        {"FINAL,Proxy", "MATCH", "", "Proxy", 0},
        {"DOMAIN,example.com,🇭🇰 Hong Kong", "DOMAIN", "example.com", "🇭🇰 Hong Kong", 0},
    };
    for (const auto& c : cases) {
        const auto line = parseRuleLine(c.text);
        ASSERT_TRUE(line) << c.text << ": " << line.error();
        EXPECT_EQ(line->type, c.type) << c.text;
        EXPECT_EQ(line->payload, c.payload) << c.text;
        EXPECT_EQ(line->target, c.target) << c.text;
        EXPECT_EQ(line->params.size(), c.params) << c.text;
        EXPECT_EQ(line->text, c.text);
    }
}

TEST(RuleLine, RejectsWithTheReason)
{
    const std::pair<const char*, const char*> cases[] = {
        {"PROCESS-NAME,curl,DIRECT", "unknown rule type \"PROCESS-NAME\""},
        {"", "empty rule"},
        {"DOMAIN,example.com", "too few fields"},
        {"MATCH", "too few fields"},
        {"DOMAIN,,Proxy", "empty field"},
        {"DOMAIN-SUFFIX,example.com,", "empty field"},
        {"IP-CIDR,10.0.0.0/40,DIRECT", "is not an address prefix"},
        {"IP-CIDR,example.com,DIRECT", "is not an address prefix"},
        {"DST-PORT,https,DIRECT", "is not a port or port range"},
        {"SRC-PORT,70000,DIRECT", "is not a port or port range"},
    };
    for (const auto& [text, reason] : cases) {
        const auto line = parseRuleLine(text);
        ASSERT_FALSE(line) << text;
        EXPECT_NE(line.error().find(reason), std::string::npos) << text << " -> " << line.error();
    }
}

TEST(RuleLine, NoResolveParameterIsFoundInAnyCase)
{
    const auto line = parseRuleLine("IP-CIDR,10.0.0.0/8,DIRECT,No-Resolve");
    ASSERT_TRUE(line);
    EXPECT_TRUE(hasParam(line.value(), kNoResolve));
    EXPECT_FALSE(hasParam(parseRuleLine("IP-CIDR,10.0.0.0/8,DIRECT").value(), kNoResolve));
}

TEST(RuleLine, RuleSetEntriesHaveNoTargetAndBarePrefixesAreIpCidr)
{
    const auto classic = parseRuleSetEntry("DOMAIN-SUFFIX,example.com");
    ASSERT_TRUE(classic) << classic.error();
    EXPECT_EQ(classic->type, "DOMAIN-SUFFIX");
    EXPECT_EQ(classic->payload, "example.com");
    EXPECT_TRUE(classic->target.empty());

    const auto bare = parseRuleSetEntry("10.0.0.0/8,no-resolve");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->type, "IP-CIDR");
    EXPECT_TRUE(hasParam(bare.value(), kNoResolve));

    for (const char* text : {"MATCH", "RULE-SET,other", "DOMAIN", "", "nonsense"})
        EXPECT_FALSE(parseRuleSetEntry(text)) << text;
}

} // namespace
} // namespace clash::config
