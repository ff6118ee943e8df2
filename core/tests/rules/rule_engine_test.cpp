/*
 * Checks the rule engine's decisions one feature at a time. Rule lines written as profile text are
 * built into an engine, a Metadata describing one connection goes to decide(), and the result is
 * compared as a short string from outcome(): the winning target, or "resolve", "process" or "none"
 * when no rule has won. Because the first matching rule wins, the order of lines in each list is
 * part of what is tested, and many lists close with a catch-all so that a miss shows up as its
 * target. Further tests look at the Decision fields, at the lines the engine keeps, and at what
 * build() refuses or leaves out.
 */
#include "engine_helpers.h"

#include <gtest/gtest.h>
#include <optional>

namespace clash::rules {
namespace {

using namespace clash::rules::testing;

// One row of a table: name is printed when the row fails, and expected is the text outcome() must
// give, so "resolve" and "process" stand beside rule targets.
struct Case
{
    const char* name;
    Metadata metadata;
    const char* expected;
};

// A null srcIp leaves the source address as toHost() set it, which lets a row exercise the port
// alone.
Metadata from(const char* host, const char* srcIp, uint16_t srcPort, uint16_t dstPort)
{
    Metadata metadata = toHost(host, dstPort);
    if (srcIp)
        metadata.srcIp = asio::ip::make_address(srcIp);
    metadata.srcPort = srcPort;
    return metadata;
}

// A name together with an address is how a request looks after a successful lookup; the engine
// treats it differently from a plain address where no-resolve is concerned.
Metadata hostWithAddress(const char* host, const char* ip)
{
    Metadata metadata = toHost(host);
    metadata.dstIp = asio::ip::make_address(ip);
    return metadata;
}

TEST(RuleEngine, MatchesEachType)
{
    // Each line has its own target, so the expected text tells which rule type won. The IP rules
    // all carry no-resolve; without it, a name that no earlier rule catches would stop with
    // "resolve" instead of reaching Final.
    const RuleEngine engine = buildEngine({
        "DOMAIN,exact.example.com,Exact",
        "DOMAIN-SUFFIX,suffix.com,Suffix",
        "DOMAIN-SUFFIX,.dotted.org,Dotted",
        "DOMAIN-KEYWORD,tracker,Keyword",
        "SRC-IP-CIDR,192.168.50.0/24,SrcCidr",
        "SRC-PORT,5000-5100,SrcPort",
        "DST-PORT,8443,DstPort",
        "IP-CIDR,203.0.113.0/24,Cidr4,no-resolve",
        "IP-CIDR6,2001:db8::/32,Cidr6,no-resolve",
        "GEOIP,LAN,Lan,no-resolve",
        "FINAL,Final",
    });
    const Case cases[] = {
        {"exact", toHost("exact.example.com"), "Exact"},
        {"exact_case_and_dot", toHost("EXACT.Example.COM."), "Exact"},
        {"exact_not_below", toHost("a.exact.example.com"), "Final"},
        {"suffix_itself", toHost("suffix.com"), "Suffix"},
        {"suffix_below", toHost("a.b.Suffix.com"), "Suffix"},
        {"suffix_label_boundary", toHost("notsuffix.com"), "Final"},
        {"suffix_leading_dot_payload", toHost("x.dotted.org"), "Dotted"},
        {"keyword_inside", toHost("cdn.tracker-eu.net"), "Keyword"},
        {"keyword_case", toHost("TRACKER.io"), "Keyword"},
        {"src_cidr", from("other.org", "192.168.50.7", 0, 443), "SrcCidr"},
        {"src_cidr_outside", from("other.org", "192.168.51.7", 0, 443), "Final"},
        {"src_port_range", from("other.org", nullptr, 5050, 443), "SrcPort"},
        {"src_port_outside", from("other.org", nullptr, 5101, 443), "Final"},
        {"dst_port", toHost("other.org", 8443), "DstPort"},
        {"cidr4", toAddress("203.0.113.9"), "Cidr4"},
        {"cidr4_literal_host", toHost("203.0.113.9"), "Cidr4"},
        {"cidr4_mapped", toAddress("::ffff:203.0.113.9"), "Cidr4"},
        {"cidr6_literal_brackets", toHost("[2001:db8::1]"), "Cidr6"},
        {"cidr6", toAddress("2001:db8:1::1"), "Cidr6"},
        {"cidr6_outside", toAddress("2001:db9::1"), "Final"},
        {"no_resolve_ignores_resolved_ip", hostWithAddress("other.org", "203.0.113.9"), "Final"},
        {"nothing_known", Metadata{}, "Final"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(engine.decide(c.metadata)), c.expected) << c.name;
}

TEST(RuleEngine, LanCoversPrivateLoopbackLinkLocalAndUniqueLocal)
{
    const RuleEngine engine = buildEngine({"GEOIP,LAN,Lan", "MATCH,Other"});
    for (const char* ip :
         {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1", "169.254.10.1",
          "::1", "fe80::1", "febf::1", "fc00::1", "fd12::1", "::ffff:192.168.0.1"})
        EXPECT_EQ(outcome(engine.decide(toAddress(ip))), "Lan") << ip;
    // Near misses: 172.15 and 172.32 are the neighbours of the /12, fec0::1 comes just after
    // fe80::/10, fe00::1 falls between fc00::/7 and fe80::/10, and "::2" and "::" surround the
    // single loopback address.
    for (const char* ip : {"172.32.0.1", "172.15.0.1", "8.8.8.8", "192.169.0.1", "11.0.0.1",
                           "2001:4860::1", "fec0::1", "fe00::1", "::2", "::"})
        EXPECT_EQ(outcome(engine.decide(toAddress(ip))), "Other") << ip;
}

TEST(RuleEngine, AsksForTheAddressOnlyWhenAnIpRuleComesFirst)
{
    // GEOIP at index 2 is the only rule here that asks for a lookup. The same kind of no-resolve
    // prefix stands before and after it, because its effect on a name depends on which side it is.
    const RuleEngine engine = buildEngine({
        "DOMAIN-SUFFIX,google.com,Proxy",
        "IP-CIDR,10.0.0.0/8,EarlyNoResolve,no-resolve",
        "GEOIP,LAN,Lan",
        "DOMAIN,after.example.com,After",
        "IP-CIDR,1.0.0.0/8,LateNoResolve,no-resolve",
        "MATCH,Final",
    });
    // A failed lookup must not be asked for again: with this flag set, GEOIP simply misses and
    // reading goes on, where otherwise the caller would be told "resolve" once more.
    Metadata failed = toHost("x.org");
    failed.resolveFailed = true;
    const Case cases[] = {
        {"domain_before_ip_rule", toHost("www.google.com"), "Proxy"},
        {"name_reaches_ip_rule", toHost("after.example.com"), "resolve"},
        {"resolved_outside_lan", hostWithAddress("after.example.com", "8.8.8.8"), "After"},
        {"resolved_into_lan", hostWithAddress("after.example.com", "192.168.1.1"), "Lan"},
        {"early_no_resolve_skipped_after_lookup", hostWithAddress("x.org", "10.1.1.1"), "Lan"},
        {"early_no_resolve_on_plain_address", toAddress("10.1.1.1"), "EarlyNoResolve"},
        {"late_no_resolve_uses_looked_up_address", hostWithAddress("x.org", "1.2.3.4"),
         "LateNoResolve"},
        {"lookup_failed_goes_on", failed, "Final"},
        {"no_host_no_address", Metadata{}, "Final"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(engine.decide(c.metadata)), c.expected) << c.name;

    // While an address is wanted, ruleIndex names the rule that wants it, here GEOIP, and not the
    // DOMAIN rule further down.
    const Decision resolve = engine.decide(toHost("after.example.com"));
    EXPECT_EQ(resolve.kind, Decision::Kind::NeedsResolve);
    EXPECT_EQ(resolve.ruleIndex, 2u);
}

// Indexes count from zero in profile order, and ruleText is the whole line, not only its payload.
TEST(RuleEngine, ReportsTheMatchedRule)
{
    const RuleEngine engine = buildEngine({"DOMAIN,a.com,A", "MATCH,B"});
    EXPECT_EQ(engine.size(), 2u);
    const Decision decision = engine.decide(toHost("a.com"));
    EXPECT_EQ(decision.kind, Decision::Kind::Matched);
    EXPECT_EQ(decision.ruleIndex, 0u);
    EXPECT_EQ(decision.target, "A");
    EXPECT_EQ(decision.ruleText, "DOMAIN,a.com,A");
    EXPECT_EQ(engine.decide(toHost("b.com")).ruleIndex, 1u);
}

// Lines are kept once, as pieces of one text: every field must come back as
// read, including the ones not written verbatim in the line (the canonical
// type, an empty MATCH payload), and survive the engine being moved.
TEST(RuleEngine, KeepsEachLineAsRead)
{
    struct LineCase
    {
        const char* text;
        const char* type;
        const char* payload;
        const char* target;
    };
    // Rows chosen for how the line is cut: spaces around a payload are dropped from the field but
    // stay in text, and payload and target may be the same word. Commas inside a regex quantifier
    // or a logic rule's parentheses belong to the payload, and a trailing no-resolve is not taken
    // for the target. FINAL comes back as MATCH.
    const LineCase cases[] = {
        {"domain-suffix, example.com ,Proxy", "DOMAIN-SUFFIX", "example.com", "Proxy"},
        {"DOMAIN,Proxy,Proxy", "DOMAIN", "Proxy", "Proxy"},
        {"IP-CIDR,10.0.0.0/8,DIRECT,no-resolve", "IP-CIDR", "10.0.0.0/8", "DIRECT"},
        {"DOMAIN-REGEX,^ad{1,3}\\.,REJECT", "DOMAIN-REGEX", "^ad{1,3}\\.", "REJECT"},
        {"AND,((NETWORK,udp),(DST-PORT,443)),Block", "AND", "((NETWORK,udp),(DST-PORT,443))",
         "Block"},
        {"DOMAIN,🎬.example,🚀 Streaming", "DOMAIN", "🎬.example", "🚀 Streaming"},
        {"FINAL,,Fallback", "MATCH", "", "Fallback"},
    };
    // The optional outlives the block below, so the line vector and the engine that was moved from
    // are gone before anything is read. A field still pointing into either of them would dangle.
    std::optional<RuleEngine> kept;
    {
        std::vector<config::RuleLine> lines;
        for (const auto& c : cases)
            lines.push_back(config::parseRuleLine(c.text).value());
        auto engine = RuleEngine::build(lines, nullptr);
        ASSERT_TRUE(engine) << engine.error();
        kept.emplace(std::move(engine.value()));
    }
    // This has to be an ASSERT, since the loop uses the same index for cases and kept->line().
    ASSERT_EQ(kept->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].text);
        const auto line = kept->line(i);
        EXPECT_EQ(line.type, cases[i].type);
        EXPECT_EQ(line.payload, cases[i].payload);
        EXPECT_EQ(line.target, cases[i].target);
        EXPECT_EQ(line.text, config::parseRuleLine(cases[i].text)->text);
    }
    // The first rule decides this name, and its text keeps the lower-case type and the spaces of
    // the profile.
    const Decision decision = kept->decide(toHost("a.example.com"));
    EXPECT_EQ(decision.target, "Proxy");
    EXPECT_EQ(decision.ruleText, "domain-suffix, example.com ,Proxy");

    // A line short enough to sit inside the string object itself.
    std::optional<RuleEngine> small;
    {
        RuleEngine engine = buildEngine({"MATCH,B"});
        // Moving a string held in its own internal buffer copies the characters to a new place,
        // while a long one hands over its heap block. Pieces remembered as pointers would survive
        // the move above but not this one.
        small.emplace(std::move(engine));
    }
    EXPECT_EQ(small->decide(toHost("x.org")).ruleText, "MATCH,B");
    EXPECT_EQ(small->line(0).target, "B");
}

// Running out of rules is a result of its own, with npos as index, and an engine built from no
// rules gives it for every request.
TEST(RuleEngine, NoMatchWithoutAFinalRule)
{
    const RuleEngine engine = buildEngine({"DOMAIN,a.com,A"});
    const Decision decision = engine.decide(toHost("b.com"));
    EXPECT_EQ(decision.kind, Decision::Kind::NoMatch);
    EXPECT_EQ(decision.ruleIndex, Decision::npos);
    const RuleEngine empty = buildEngine({});
    EXPECT_EQ(outcome(empty.decide(toHost("b.com"))), "none");
    EXPECT_EQ(empty.size(), 0u);
}

TEST(RuleEngine, RuleSetsMatchTheirPayloadAtTheirPosition)
{
    // Entries come in two forms, full rules without a target and a bare prefix with no type; the
    // target is supplied by the RULE-SET line.
    const RuleSetPayloads payloads = {
        {"ads",
         {"DOMAIN-SUFFIX,ads.example", "DOMAIN-KEYWORD,doubleclick", "192.0.2.0/24,no-resolve"}},
        {"lan", {"IP-CIDR,10.0.0.0/8"}},
    };
    // "missing" has no payload: the build still succeeds and the rule matches nothing. The
    // no-resolve on the "lan" line passes to its entries, or other.org would stop there with
    // "resolve".
    const RuleEngine engine =
        buildEngine({"DOMAIN,first.ads.example,First", "RULE-SET,ads,Blocked",
                     "RULE-SET,missing,Never", "RULE-SET,lan,Lan,no-resolve", "MATCH,Final"},
                    nullptr, payloads);
    const Case cases[] = {
        {"earlier_rule_wins", toHost("first.ads.example"), "First"},
        {"set_suffix", toHost("x.ads.example"), "Blocked"},
        {"set_keyword", toHost("ad.doubleclick.net"), "Blocked"},
        {"set_bare_prefix", toAddress("192.0.2.1"), "Blocked"},
        {"set_inherits_no_resolve", toHost("other.org"), "Final"},
        {"set_on_address", toAddress("10.2.3.4"), "Lan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(engine.decide(c.metadata)), c.expected) << c.name;
    // The reported text is the profile's RULE-SET line, not the entry inside the set that matched.
    EXPECT_EQ(engine.decide(toHost("x.ads.example")).ruleText, "RULE-SET,ads,Blocked");
}

TEST(RuleEngine, BuildRejectsWhatCannotBeIndexed)
{
    // Filled in by hand to get past the line parser, so build() itself has to refuse it: once the
    // leading dot is dropped, nothing is left to index.
    config::RuleLine handMade{"DOMAIN-SUFFIX", ".", "X", {}, "DOMAIN-SUFFIX,.,X"};
    const auto empty = RuleEngine::build({handMade}, nullptr);
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("empty domain"), std::string::npos) << empty.error();

    // The null second argument means no country database, so a country code cannot be evaluated
    // and the error names the file it needs.
    const auto geo = RuleEngine::build(ruleLines({"GEOIP,CN,DIRECT"}), nullptr);
    ASSERT_FALSE(geo);
    EXPECT_NE(geo.error().find("Country.mmdb"), std::string::npos) << geo.error();
    EXPECT_TRUE(
        RuleEngine::build(ruleLines({"GEOIP,LAN,DIRECT"}), nullptr)); // LAN needs no database
}

// A rule list's entries are read as tolerantly as the profile's own lines.
TEST(RuleEngine, RuleSetEntriesItCannotEvaluateAreLeftOutWithAWarning)
{
    // Two of the five entries can be used, the suffix and the AND. The other three each give one
    // warning, in entry order, which is why GEOSITE is found at warnings[1].
    const RuleSetPayloads payloads = {
        {"mixed",
         {"MATCH", "GEOSITE,google", "DOMAIN-SUFFIX,kept.example", "IP-CIDR,999.1.1.1/8",
          "AND,((DOMAIN-KEYWORD,both),(DST-PORT,443))"}}};
    config::LoadReport report;
    const auto engine = RuleEngine::build(ruleLines({"RULE-SET,mixed,Set", "MATCH,Final"}), nullptr,
                                          payloads, &report);
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_EQ(outcome(engine->decide(toHost("a.kept.example"))), "Set");
    EXPECT_EQ(outcome(engine->decide(toHost("both.org", 443))), "Set");
    // The keyword half of the AND holds for both.org, but port 80 fails the other half, so the set
    // does not match.
    EXPECT_EQ(outcome(engine->decide(toHost("both.org", 80))), "Final");
    ASSERT_EQ(report.warnings.size(), 3u);
    EXPECT_NE(report.warnings[1].find("rule set \"mixed\": entry left out: rule "
                                      "\"GEOSITE,google\": rule type \"GEOSITE\" is not "
                                      "supported"),
              std::string::npos)
        << report.warnings[1];
}

// The owner of a connection is asked for only when a process rule could win,
// and before the address when such a rule comes first.
TEST(RuleEngine, AsksForTheProcessOnlyWhenAProcessRuleCouldWin)
{
    const RuleEngine engine = buildEngine({
        "DOMAIN,early.example,Early",
        "PROCESS-NAME,curl,Curl",
        "IP-CIDR,10.0.0.0/8,Ten",
        "PROCESS-PATH,/opt/app/bin/app,App",
        "MATCH,Final",
    });
    // processLookedUp says that the search is over; an empty name and path then mean that no owner
    // was found, and the process rules miss instead of asking again.
    auto owned = [](const char* host, const char* name, const char* path) {
        Metadata metadata = toHost(host);
        metadata.processLookedUp = true;
        metadata.processName = name;
        metadata.processPath = path;
        return metadata;
    };
    Metadata resolved = owned("x.org", "", "");
    resolved.dstIp = asio::ip::make_address("10.0.0.1");
    // x.org asks for the process before the address because PROCESS-NAME stands above IP-CIDR. In
    // by_path the path would match App, yet the answer is "resolve": the IP rule is read first,
    // and "10.9.9.9.example" is a name, not an address.
    const Case cases[] = {
        {"earlier_rule_needs_no_lookup", toHost("early.example"), "Early"},
        {"process_first", toHost("x.org"), "process"},
        {"process_found", owned("x.org", "curl", "/usr/bin/curl"), "Curl"},
        {"then_address", owned("x.org", "wget", "/usr/bin/wget"), "resolve"},
        {"address_known", resolved, "Ten"},
        {"by_path", owned("10.9.9.9.example", "app", "/opt/app/bin/app"), "resolve"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(engine.decide(c.metadata)), c.expected) << c.name;
    EXPECT_EQ(engine.decide(toHost("x.org")).ruleIndex, 1u);
}

} // namespace
} // namespace clash::rules
