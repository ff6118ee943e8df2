/*
 * Checks how one line of text becomes a rule. parseRuleLine splits a profile rule into type,
 * payload, target and parameters, or returns the reason it cannot; parseRuleSetEntry does the same
 * for entries that carry no target. parseLogicRule then takes an already parsed AND, OR or NOT
 * line and turns its payload into a tree of conditions. Tables of good and bad lines cover the
 * splitting, and the later tests cover parameters, rule sets, the tree and the nesting limit.
 */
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
    // How many parameters follow the target, not what they are.
    size_t params;
};

TEST(RuleLine, SplitsEveryKnownType)
{
    // Types come out in upper case and FINAL becomes MATCH with an empty payload, whether written
    // with one comma or two. Commas do not always separate fields: a regular expression may hold
    // them, as in {1,3}, and so does the parenthesized payload of a logic rule. Empty parameters
    // count, so the last line has 2.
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
        {"FINAL,,Proxy", "MATCH", "", "Proxy", 0},
        {"DST-PORT,8000-9000/443,Proxy", "DST-PORT", "8000-9000/443", "Proxy", 0},
        {"IN-PORT,7890,DIRECT", "IN-PORT", "7890", "DIRECT", 0},
        {"NETWORK,UDP,REJECT", "NETWORK", "UDP", "REJECT", 0},
        {"PROCESS-NAME,curl,DIRECT", "PROCESS-NAME", "curl", "DIRECT", 0},
        {"PROCESS-PATH,/usr/bin/curl,DIRECT", "PROCESS-PATH", "/usr/bin/curl", "DIRECT", 0},
        {"DOMAIN-REGEX,^ad[0-9]{1,3}\\.example\\.com$,REJECT", "DOMAIN-REGEX",
         "^ad[0-9]{1,3}\\.example\\.com$", "REJECT", 0},
        {"DOMAIN-REGEX,^(a|b),c\\.com$,Proxy,no-resolve", "DOMAIN-REGEX", "^(a|b),c\\.com$",
         "Proxy", 1},
        {"AND,((DOMAIN,a.com),(NETWORK,udp)),Proxy", "AND", "((DOMAIN,a.com),(NETWORK,udp))",
         "Proxy", 0},
        {"OR, ((DST-PORT,443), (NOT,((DOMAIN-SUFFIX,b.com)))) ,REJECT", "OR",
         "((DST-PORT,443), (NOT,((DOMAIN-SUFFIX,b.com))))", "REJECT", 0},
        {"NOT,((DOMAIN-REGEX,^(x|y)\\.org$)),DIRECT,no-resolve", "NOT",
         "((DOMAIN-REGEX,^(x|y)\\.org$))", "DIRECT", 1},
        {"DOMAIN,example.com,🇭🇰 Hong Kong", "DOMAIN", "example.com", "🇭🇰 Hong Kong", 0},
        {"DOMAIN,example.com,Proxy, no-resolve ,extra", "DOMAIN", "example.com", "Proxy", 2},
        {"DOMAIN-SUFFIX,example.com,Proxy,,", "DOMAIN-SUFFIX", "example.com", "Proxy", 2},
    };
    for (const auto& c : cases) {
        const auto line = parseRuleLine(c.text);
        // The fields below exist only on a parsed line, so a failure has to end the test here.
        ASSERT_TRUE(line) << c.text << ": " << line.error();
        EXPECT_EQ(line->type, c.type) << c.text;
        EXPECT_EQ(line->payload, c.payload) << c.text;
        EXPECT_EQ(line->target, c.target) << c.text;
        EXPECT_EQ(line->params.size(), c.params) << c.text;
        // The line is kept as written, with its spaces and lower-case type, so that messages can
        // quote what the user wrote.
        EXPECT_EQ(line->text, c.text);
    }
}

TEST(RuleLine, RejectsWithTheReason)
{
    // Known but unsupported types are told apart from unknown ones, and the type is quoted in
    // upper case even if written as script. "Too few fields" and "empty field" differ as well:
    // "MATCH" has no target field, while "FINAL,," has one with nothing in it. Payloads are
    // checked by type, so a /40 prefix on an IPv4 address or a range running backwards is refused
    // here. Inside a logic rule, a bad condition is reported with its own reason.
    const std::pair<const char*, const char*> cases[] = {
        {"GEOSITE,cn,DIRECT", "rule type \"GEOSITE\" is not supported"},
        {"script,quic,REJECT", "rule type \"SCRIPT\" is not supported"},
        {"IP-ASN,13335,Proxy", "rule type \"IP-ASN\" is not supported"},
        {"URL-REGEX,^http://a,REJECT", "rule type \"URL-REGEX\" is not supported"},
        {"BOGUS,x,DIRECT", "unknown rule type \"BOGUS\""},
        {"", "empty rule"},
        {"DOMAIN,example.com", "too few fields"},
        {"DOMAIN", "too few fields"},
        {"DOMAIN,", "too few fields"},
        {"DOMAIN-SUFFIX, ,Proxy", "empty field"},
        {"MATCH", "too few fields"},
        {"FINAL,,", "empty field"},
        {"DOMAIN,,Proxy", "empty field"},
        {"DOMAIN-SUFFIX,example.com,", "empty field"},
        {"IP-CIDR,10.0.0.0/40,DIRECT", "is not an address prefix"},
        {"IP-CIDR,example.com,DIRECT", "is not an address prefix"},
        {"DST-PORT,https,DIRECT", "is not a port, range or list"},
        {"SRC-PORT,70000,DIRECT", "is not a port, range or list"},
        {"DST-PORT,443/,DIRECT", "is not a port, range or list"},
        {"IN-PORT,9000-8000,DIRECT", "is not a port, range or list"},
        {"NETWORK,icmp,DIRECT", "is not tcp or udp"},
        {"DOMAIN-REGEX,(?=look)ahead,DIRECT", "regular expression"},
        {"DOMAIN-REGEX,[unclosed,DIRECT", "regular expression"},
        {"DOMAIN-REGEX,Proxy", "too few fields"},
        {"AND,(DOMAIN,a.com),Proxy", "each condition must be written in parentheses"},
        {"AND,((DOMAIN,a.com),(NETWORK,udp),Proxy", "unbalanced parentheses"},
        {"AND,((DOMAIN,a.com)(NETWORK,udp)),Proxy", "separated by commas"},
        {"AND,((DOMAIN,a.com),(NETWORK,udp))", "too few fields"},
        {"OR,((DOMAIN,a.com),(GEOSITE,cn)),Proxy", "rule type \"GEOSITE\" is not supported"},
        {"AND,((DOMAIN,a.com),(MATCH)),Proxy", "MATCH cannot appear inside a logic rule"},
        {"NOT,((DOMAIN,a.com),(DOMAIN,b.com)),Proxy", "NOT takes exactly one condition"},
        {"AND,((NETWORK,tcp),(DST-PORT,x)),Proxy", "condition \"DST-PORT,x\""},
    };
    for (const auto& [text, reason] : cases) {
        const auto line = parseRuleLine(text);
        ASSERT_FALSE(line) << text;
        EXPECT_NE(line.error().find(reason), std::string::npos) << text << " -> " << line.error();
    }
}

// The parameter must be found whatever its case and with spaces around it, and must not be found
// on a line without it.
TEST(RuleLine, NoResolveParameterIsFoundInAnyCase)
{
    const auto line = parseRuleLine("IP-CIDR,10.0.0.0/8,DIRECT,No-Resolve");
    ASSERT_TRUE(line);
    EXPECT_TRUE(hasParam(line.value(), kNoResolve));
    EXPECT_FALSE(hasParam(parseRuleLine("IP-CIDR,10.0.0.0/8,DIRECT").value(), kNoResolve));
    EXPECT_TRUE(
        hasParam(parseRuleLine("IP-CIDR,10.0.0.0/8,DIRECT, no-resolve ").value(), kNoResolve));
}

TEST(RuleLine, RuleSetEntriesHaveNoTargetAndBarePrefixesAreIpCidr)
{
    // With no target field, two fields are a complete entry here, though parseRuleLine calls
    // "DOMAIN,example.com" too short.
    const auto classic = parseRuleSetEntry("DOMAIN-SUFFIX,example.com");
    ASSERT_TRUE(classic) << classic.error();
    EXPECT_EQ(classic->type, "DOMAIN-SUFFIX");
    EXPECT_EQ(classic->payload, "example.com");
    EXPECT_TRUE(classic->target.empty());

    // The first field is an address prefix rather than a type, so the type is filled in as IP-CIDR
    // and the rest are parameters.
    const auto bare = parseRuleSetEntry("10.0.0.0/8,no-resolve");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->type, "IP-CIDR");
    EXPECT_TRUE(hasParam(bare.value(), kNoResolve));

    // MATCH and RULE-SET are valid in a profile but not as entries of a rule set.
    for (const char* text : {"MATCH", "RULE-SET,other", "DOMAIN", "", "nonsense", "GEOSITE,cn"})
        EXPECT_FALSE(parseRuleSetEntry(text)) << text;
    const auto logic = parseRuleSetEntry("AND,((DOMAIN,a.com),(DST-PORT,443))");
    ASSERT_TRUE(logic) << logic.error();
    EXPECT_EQ(logic->payload, "((DOMAIN,a.com),(DST-PORT,443))");
}

TEST(RuleLine, LogicRulesParseIntoTheirConditionTree)
{
    // The expected tree is an OR over two conditions: an AND of DOMAIN-SUFFIX and NETWORK, and a
    // NOT around DST-PORT. The slash in 80/443 lists two ports and stays within one payload.
    const auto line =
        parseRuleLine("OR,((AND,((DOMAIN-SUFFIX,a.com),(NETWORK,udp))),(NOT,((DST-PORT,"
                      "80/443)))),Proxy");
    ASSERT_TRUE(line) << line.error();
    const auto tree = parseLogicRule(line.value());
    ASSERT_TRUE(tree) << tree.error();
    // Sizes are asserted before children are indexed, here and below, because a shorter list would
    // be read past its end.
    ASSERT_EQ(tree->children.size(), 2u);
    const auto& both = tree->children[0];
    EXPECT_EQ(both.line.type, "AND");
    ASSERT_EQ(both.children.size(), 2u);
    EXPECT_EQ(both.children[0].line.type, "DOMAIN-SUFFIX");
    EXPECT_EQ(both.children[0].line.payload, "a.com");
    EXPECT_EQ(both.children[1].line.payload, "udp");
    const auto& negated = tree->children[1];
    EXPECT_EQ(negated.line.type, "NOT");
    ASSERT_EQ(negated.children.size(), 1u);
    EXPECT_EQ(negated.children[0].line.payload, "80/443");
}

// A hostile line nests deeper than any list does; it is refused, not recursed into.
TEST(RuleLine, LogicNestingIsBounded)
{
    // Built from both ends at once: wrapping in a loop would copy the whole
    // line at every level, which alone takes minutes at this depth.
    auto nested = [](int depth) {
        // One level turns "NOT,((DOMAIN,a.com)),Proxy" into "NOT,((NOT,((DOMAIN,a.com)))),Proxy".
        // Every level closes with the same two characters, so the closing half can be appended in
        // any order.
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "(NOT,(";
            close += "))";
        }
        return "NOT,(" + open + "(DOMAIN,a.com)" + close + "),Proxy";
    };
    // Ordinary nesting must still parse; without this check a parser that refused all nesting
    // would pass.
    EXPECT_TRUE(parseRuleLine(nested(10)));
    const auto deep = parseRuleLine(nested(100000));
    ASSERT_FALSE(deep);
    // The printed error is cut to 200 characters, since one that quoted the line could run to
    // about 800,000.
    EXPECT_NE(deep.error().find("nested too deeply"), std::string::npos)
        << deep.error().substr(0, 200);
}

} // namespace
} // namespace clash::config
