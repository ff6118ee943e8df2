#include "config/profile_parser.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace clash::config {
namespace {

// A subscription's rules as rule-list projects publish them: CRLF line ends,
// comments, emoji group names, old FINAL forms, and types this core does not
// evaluate mixed in among the ones it does.
const std::string kProfile = "proxies:\r\n"
                             "  - {name: A, type: ss, server: a.example.com, port: 8388}\r\n"
                             "proxy-groups:\r\n"
                             "  - {name: \"🚀 节点选择\", type: select, proxies: [A, DIRECT]}\r\n"
                             "rules:\r\n"
                             "  # 广告拦截\r\n"
                             "  - DOMAIN-SUFFIX,ads.example.com,REJECT\r\n"            // line 7
                             "  - GEOSITE,category-ads-all,REJECT\r\n"                 // line 8
                             "  - PROCESS-NAME,Telegram,🚀 节点选择\r\n"                // line 9
                             "  - SCRIPT,quic,REJECT\r\n"                              // line 10
                             "  - IP-CIDR,300.1.0.0/16,DIRECT\r\n"                     // line 11
                             "  - [DOMAIN, listed.com, DIRECT]\r\n"                    // line 12
                             "  - AND,((NETWORK,udp),(DST-PORT,443)),REJECT\r\n"       // line 13
                             "  - IP-ASN,13335,🚀 节点选择\r\n"                         // line 14
                             "  - DOMAIN-REGEX,^cdn[0-9]+\\.example\\.net$,DIRECT\r\n" // line 15
                             "  - FINAL,,🚀 节点选择\r\n";                              // line 16

TEST(RuleSection, LeavesOutWhatItCannotEvaluateAndSaysWhere)
{
    const auto profile = parseProfile(kProfile);
    ASSERT_TRUE(profile) << profile.error();
    std::vector<std::string> kept;
    for (const auto& rule : profile->rules)
        kept.emplace_back(rule.type);
    EXPECT_EQ(kept, (std::vector<std::string>{"DOMAIN-SUFFIX", "PROCESS-NAME", "AND",
                                              "DOMAIN-REGEX", "MATCH"}));
    EXPECT_EQ(profile->rules.back().target, "🚀 节点选择");

    const std::vector<std::string> expected = {
        "rule \"GEOSITE,category-ads-all,REJECT\" at line 8 left out: rule type \"GEOSITE\" is "
        "not supported",
        "rule \"SCRIPT,quic,REJECT\" at line 10 left out: rule type \"SCRIPT\" is not supported",
        "rule \"IP-CIDR,300.1.0.0/16,DIRECT\" at line 11 left out: \"300.1.0.0/16\" is not an "
        "address prefix",
        "rule 6 at line 12 left out: not a text",
        "rule \"IP-ASN,13335,🚀 节点选择\" at line 14 left out: rule type \"IP-ASN\" is not "
        "supported",
    };
    EXPECT_EQ(profile->report.warnings, expected);
    EXPECT_TRUE(profile->report.ok());
}

// Leaving lines out must not hide a broken profile: a target that does not
// exist still refuses it, also behind lines that were left out.
TEST(RuleSection, MissingTargetStillRefusesTheProfile)
{
    const auto profile = parseProfile("rules:\n  - GEOSITE,cn,DIRECT\n  - DOMAIN,a.com,Nowhere\n");
    ASSERT_FALSE(profile);
    EXPECT_NE(profile.error().find("target \"Nowhere\" does not exist"), std::string::npos)
        << profile.error();
}

// 150,000 lines, every tenth one of a type left out: all warnings collected.
TEST(RuleSection, HugeListsCollectEveryProblem)
{
    std::string text = "rules:\n";
    for (int i = 0; i < 150000; ++i) {
        text += i % 10 == 0 ? "  - GEOSITE,site" + std::to_string(i) + ",DIRECT\n"
                            : "  - DOMAIN-SUFFIX,d" + std::to_string(i) + ".example,DIRECT\n";
    }
    text += "  - MATCH,DIRECT\n";
    const auto profile = parseProfile(text);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->rules.size(), 135001u);
    EXPECT_EQ(profile->report.warnings.size(), 15000u);
    EXPECT_NE(profile->report.warnings.back().find("at line 149992"), std::string::npos)
        << profile->report.warnings.back();
}

} // namespace
} // namespace clash::config
