// The indexed engine against a plain reading of the rules, one by one in
// profile order, on random rule lists and requests drawn from small
// vocabularies so that rules of every kind overlap and compete.
#include "config/rule_payload.h"
#include "engine_helpers.h"
#include "rules/address.h"

#include <gtest/gtest.h>
#include <random>

namespace clash::rules {
namespace {

using namespace clash::rules::testing;
using config::RuleType;

const char* const kHosts[] = {"a.com", "b.a.com", "ab.com", "c.b.a.com", "bab.org", "", "x.net"};
const char* const kAddresses[] = {"10.1.2.3", "10.9.0.1", "192.168.1.1", "8.8.8.8", "2001:db8::5"};
const char* const kRules[] = {
    "DOMAIN,a.com",
    "DOMAIN,b.a.com",
    "DOMAIN-SUFFIX,a.com",
    "DOMAIN-SUFFIX,com",
    "DOMAIN-SUFFIX,b.a.com",
    "DOMAIN-KEYWORD,ab",
    "DOMAIN-KEYWORD,b",
    "DOMAIN-KEYWORD,bab",
    "IP-CIDR,10.0.0.0/8",
    "IP-CIDR,10.1.0.0/16",
    "IP-CIDR,0.0.0.0/0",
    "IP-CIDR6,2001:db8::/64",
    "GEOIP,LAN",
    "DST-PORT,443",
    "DST-PORT,80-90",
    "SRC-PORT,1234",
    "SRC-IP-CIDR,127.0.0.0/8",
};

// The rules read one at a time: a name reaching an IP rule that may resolve
// stops with "resolve"; after a lookup, no-resolve IP rules met before that
// point are passed over.
std::string reference(const std::vector<config::RuleLine>& rules, const Metadata& metadata)
{
    std::string host = config::normalizeDomain(metadata.host);
    std::optional<config::IpPrefix> address;
    if (metadata.dstIp)
        address = toPrefix(*metadata.dstIp);
    const bool lookedUp = !host.empty() && address;
    bool passedLookup = false;
    for (const auto& rule : rules) {
        const RuleType type = *config::ruleTypeFromName(rule.type);
        const bool noResolve = config::hasParam(rule, config::kNoResolve);
        bool hit = false;
        if (config::isIpRule(type)) {
            passedLookup = passedLookup || !noResolve;
            if (!address) {
                if (!host.empty() && !noResolve)
                    return "resolve";
                continue;
            }
            if (lookedUp && noResolve && !passedLookup)
                continue;
            if (type == RuleType::GeoIp) {
                hit = isLan(*address);
            } else {
                const auto prefix = *config::parseIpPrefix(rule.payload);
                hit = prefix.v6 == address->v6;
                for (unsigned bit = 0; hit && bit < prefix.length; ++bit)
                    hit = ((prefix.bytes[bit / 8] ^ address->bytes[bit / 8]) &
                           (0x80 >> (bit % 8))) == 0;
            }
        } else if (type == RuleType::Domain) {
            hit = !host.empty() && host == rule.payload;
        } else if (type == RuleType::DomainSuffix) {
            hit = !host.empty() && (host == rule.payload || host.ends_with("." + rule.payload));
        } else if (type == RuleType::DomainKeyword) {
            hit = !host.empty() && host.find(rule.payload) != std::string::npos;
        } else if (type == RuleType::DstPort || type == RuleType::SrcPort) {
            const auto ports = *config::parsePortRange(rule.payload);
            const uint16_t port = type == RuleType::DstPort ? metadata.dstPort : metadata.srcPort;
            hit = port != 0 && port >= ports.first && port <= ports.last;
        } else if (type == RuleType::SrcIpCidr) {
            hit = metadata.srcIp && metadata.srcIp->is_v4() &&
                  metadata.srcIp->to_v4().to_bytes()[0] == 127;
        } else if (type == RuleType::Match) {
            hit = true;
        }
        if (hit)
            return rule.target;
    }
    return "none";
}

TEST(RuleOrder, IndexedEngineAgreesWithReadingRulesInOrder)
{
    std::mt19937 random(20240601);
    auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
    for (int round = 0; round < 300; ++round) {
        std::vector<config::RuleLine> rules;
        const size_t count = 1 + random() % 12;
        for (size_t i = 0; i < count; ++i) {
            std::string text = std::string(pick(kRules)) + ",T" + std::to_string(i);
            if (random() % 3 == 0)
                text += ",no-resolve";
            rules.push_back(config::parseRuleLine(text).value());
        }
        if (random() % 2)
            rules.push_back(config::parseRuleLine("MATCH,Final").value());
        auto engine = RuleEngine::build(rules, nullptr);
        ASSERT_TRUE(engine) << engine.error();

        for (int request = 0; request < 30; ++request) {
            Metadata metadata = toHost(pick(kHosts), random() % 2 ? 443 : 85);
            if (random() % 2)
                metadata.dstIp = asio::ip::make_address(pick(kAddresses));
            if (random() % 3 == 0)
                metadata.srcIp = asio::ip::make_address(random() % 2 ? "127.0.0.1" : "10.0.0.1");
            metadata.srcPort = random() % 2 ? 1234 : 999;
            std::string lines;
            for (const auto& rule : rules)
                lines += rule.text + "\n";
            ASSERT_EQ(outcome(engine->decide(metadata)), reference(rules, metadata))
                << "host " << metadata.host << " ip "
                << (metadata.dstIp ? metadata.dstIp->to_string() : "-") << "\n"
                << lines;
        }
    }
}

} // namespace
} // namespace clash::rules
