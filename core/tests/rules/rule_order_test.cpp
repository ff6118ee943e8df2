// The indexed engine against a plain reading of the rules, one by one in
// profile order, on random rule lists and requests drawn from small
// vocabularies so that rules of every kind (logic rules included) overlap
// and compete, with the address and the program behind a connection known
// or still to be found.
#include "config/rule_payload.h"
#include "engine_helpers.h"
#include "rules/address.h"

#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <regex>

namespace clash::rules {
namespace {

using namespace clash::rules::testing;
using config::RuleType;

// The empty host stands for a request known by address only, if at all. "ab.com" must not count as
// below "a.com", and "AB.net" checks that case is ignored.
const char* const kHosts[] = {"a.com",   "b.a.com", "ab.com", "c.b.a.com",
                              "bab.org", "",        "x.net",  "AB.net"};
const char* const kAddresses[] = {"10.1.2.3", "10.9.0.1", "192.168.1.1", "8.8.8.8", "2001:db8::5"};
// Targets are left out; the test appends a numbered one, so a rule drawn twice in a list still
// shows which copy won. A new rule type here also needs a case in leafHit(), or the plain reading
// takes it as a miss.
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
    "DOMAIN-REGEX,^b\\.",
    "DOMAIN-REGEX,^(ab|x)\\.(com|net)$",
    "DST-PORT,80-90/443",
    "IN-PORT,7891",
    "NETWORK,udp",
    "PROCESS-NAME,curl",
    "PROCESS-PATH,/usr/bin/wget",
    "AND,((DOMAIN-SUFFIX,a.com),(DST-PORT,443))",
    "OR,((NETWORK,udp),(IP-CIDR,10.0.0.0/8))",
    "NOT,((DOMAIN-KEYWORD,b))",
    "OR,((PROCESS-NAME,curl),(DOMAIN,x.net))",
    "AND,((NOT,((GEOIP,LAN))),(IN-PORT,7890))",
    "NOT,((IP-CIDR,10.1.0.0/16,no-resolve))",
    "OR,((AND,((DOMAIN-REGEX,a\\.com$),(NETWORK,tcp))),(SRC-PORT,1234))",
};

// What one request looks like to the plain reading.
struct Request
{
    // A reference, so a Request must not outlive the metadata given to reference().
    const Metadata& metadata;
    std::string host;
    std::optional<config::IpPrefix> address;
    bool lookedUp = false;     // the address was found for the host
    bool passedLookup = false; // a rule that resolves was read already
};

// Both ends of a range count, and port 0 means unknown and hits nothing. "80-90/443" parses into
// two ranges: 85 hits the first, 443 the second. The payload must be valid, as the parse result is
// used unchecked.
bool inPorts(const std::string& payload, uint16_t port)
{
    const auto ranges = config::parsePortList(payload);
    for (const auto& range : *ranges) {
        if (port != 0 && port >= range.first && port <= range.last)
            return true;
    }
    return false;
}

bool ipHit(RuleType type, const std::string& payload, bool noResolve, const Request& r)
{
    // The last part is the no-resolve rule: an address found by lookup stays hidden from such a
    // condition until a resolving rule has been reached. A request made directly to an address has
    // lookedUp false and is not affected.
    if (!r.address || (r.lookedUp && noResolve && !r.passedLookup))
        return false;
    if (type == RuleType::GeoIp)
        return isLan(*r.address);
    const auto prefix = *config::parseIpPrefix(payload);
    bool hit = prefix.v6 == r.address->v6;
    for (unsigned bit = 0; hit && bit < prefix.length; ++bit)
        hit = ((prefix.bytes[bit / 8] ^ r.address->bytes[bit / 8]) & (0x80 >> (bit % 8))) == 0;
    return hit;
}

bool leafHit(const config::RuleLine& leaf, bool noResolve, const Request& r)
{
    const RuleType type = *config::ruleTypeFromName(leaf.type);
    const std::string p(leaf.payload);
    const std::string& host = r.host;
    const Metadata& m = r.metadata;
    switch (type) {
    case RuleType::Domain:
        return !host.empty() && host == p;
    case RuleType::DomainSuffix:
        // The added dot keeps the match on a label boundary: "b.a.com" ends in ".a.com" and hits,
        // "ab.com" does not.
        return !host.empty() && (host == p || host.ends_with("." + p));
    case RuleType::DomainKeyword:
        return !host.empty() && host.find(p) != std::string::npos;
    case RuleType::DomainRegex:
        // A search, not a full match: "^b\." needs only the start of the name to fit.
        return !host.empty() && std::regex_search(host, std::regex(p));
    case RuleType::GeoIp:
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
        return ipHit(type, p, noResolve, r);
    case RuleType::DstPort:
        return inPorts(p, m.dstPort);
    case RuleType::SrcPort:
        return inPorts(p, m.srcPort);
    case RuleType::InPort:
        return inPorts(p, m.inPort);
    case RuleType::Network:
        // True when both sides say UDP or neither does, so a "tcp" payload hits TCP.
        return (m.network == Network::Udp) == (p == "udp");
    case RuleType::ProcessName:
        return m.processName == p;
    case RuleType::ProcessPath:
        return m.processPath == p;
    case RuleType::SrcIpCidr:
        return m.srcIp && m.srcIp->is_v4() && m.srcIp->to_v4().to_bytes()[0] == 127;
    case RuleType::Match:
        return true;
    default:
        return false;
    }
}

bool treeHit(const config::RuleCondition& node, bool noResolve, const Request& r)
{
    // no-resolve on a logic rule holds for everything beneath it, and a child cannot switch it
    // off.
    noResolve = noResolve || config::hasParam(node.line, config::kNoResolve);
    const auto& kids = node.children;
    auto hit = [&](const config::RuleCondition& kid) { return treeHit(kid, noResolve, r); };
    if (node.line.type == "AND")
        return std::all_of(kids.begin(), kids.end(), hit);
    if (node.line.type == "OR")
        return std::any_of(kids.begin(), kids.end(), hit);
    if (node.line.type == "NOT")
        return !hit(kids.front());
    return leafHit(node.line, noResolve, r);
}

// Whether a leaf of the tree satisfies want(type, noResolve).
template <typename Want> bool anyLeaf(const config::RuleCondition& node, bool noResolve, Want want)
{
    // Handed down just as in treeHit(), so both agree on which IP conditions may ask for a lookup.
    noResolve = noResolve || config::hasParam(node.line, config::kNoResolve);
    if (node.children.empty())
        return want(*config::ruleTypeFromName(node.line.type), noResolve);
    return std::any_of(node.children.begin(), node.children.end(),
                       [&](const auto& kid) { return anyLeaf(kid, noResolve, want); });
}

// The rules read one at a time: a rule that needs the program behind the
// connection stops with "process" until it is known; one that needs the
// address (an IP condition without no-resolve) stops with "resolve" for a
// name; after a lookup, no-resolve IP conditions met before the first
// resolving rule are passed over.
std::string reference(const std::vector<config::RuleLine>& rules, const Metadata& metadata)
{
    Request r{metadata, config::normalizeDomain(metadata.host), std::nullopt};
    if (metadata.dstIp)
        r.address = toPrefix(*metadata.dstIp);
    // Name and address together can only mean that the address came from a lookup; an address
    // alone was the destination itself.
    r.lookedUp = !r.host.empty() && r.address;
    for (const auto& rule : rules) {
        const RuleType type = *config::ruleTypeFromName(rule.type);
        // A plain rule becomes a tree of one leaf, so the checks below need no second form for it.
        const config::RuleCondition tree = config::isLogicRule(type)
                                               ? config::parseLogicRule(rule).value()
                                               : config::RuleCondition{rule, {}};
        // One process leaf anywhere is enough, even if another branch could decide alone:
        // OR,((PROCESS-NAME,curl),(DOMAIN,x.net)) stops with "process" for x.net too.
        const bool needsProcess = anyLeaf(tree, false, [](RuleType t, bool) {
            return t == RuleType::ProcessName || t == RuleType::ProcessPath;
        });
        const bool needsAddress = anyLeaf(tree, false, [](RuleType t, bool noResolve) {
            return config::isIpRule(t) && !noResolve;
        });
        // Checked before the address, so a rule that needs both asks for the process first.
        if (needsProcess && !metadata.processLookedUp)
            return "process";
        // Set before the rule is evaluated, so no-resolve leaves in this same rule already see the
        // looked-up address, and it stays set for all later rules.
        r.passedLookup = r.passedLookup || needsAddress;
        // Without a name there is nothing to look up, so the IP conditions just miss and reading
        // goes on.
        if (needsAddress && !r.address && !r.host.empty() && !metadata.resolveFailed)
            return "resolve";
        if (treeHit(tree, false, r))
            return std::string(rule.target);
    }
    return "none";
}

TEST(RuleOrder, IndexedEngineAgreesWithReadingRulesInOrder)
{
    // A fixed seed, so a round that fails can be run again.
    std::mt19937 random(20240601);
    auto pick = [&random](auto& list) { return list[random() % std::size(list)]; };
    for (int round = 0; round < 600; ++round) {
        std::vector<config::RuleLine> rules;
        // A deque leaves its strings where they are as it grows. A vector would move them, and
        // lines viewing short strings would be left pointing at old storage.
        std::deque<std::string> texts; // what the lines view
        const size_t count = 1 + random() % 12;
        for (size_t i = 0; i < count; ++i) {
            std::string& text =
                texts.emplace_back(std::string(pick(kRules)) + ",T" + std::to_string(i));
            // Appended before parsing, since the parsed line views text and growing the string
            // could move its characters. It goes on rules of every type, including those it means
            // nothing to.
            if (random() % 3 == 0)
                text += ",no-resolve";
            rules.push_back(config::parseRuleLine(text).value());
        }
        // Half of the lists have no catch-all, so "none" is compared as well.
        if (random() % 2)
            rules.push_back(config::parseRuleLine("MATCH,Final").value());
        auto engine = RuleEngine::build(rules, nullptr);
        ASSERT_TRUE(engine) << engine.error();

        for (int request = 0; request < 30; ++request) {
            // 443 and 85 each hit some of the DST-PORT rules; 85 lies inside 80-90.
            Metadata metadata = toHost(pick(kHosts), random() % 2 ? 443 : 85);
            // Drawn independently of the host, which gives all four states: bare name, name
            // already looked up, plain address, and neither.
            if (random() % 2)
                metadata.dstIp = asio::ip::make_address(pick(kAddresses));
            if (random() % 3 == 0)
                metadata.srcIp = asio::ip::make_address(random() % 2 ? "127.0.0.1" : "10.0.0.1");
            metadata.srcPort = random() % 2 ? 1234 : 999;
            metadata.inPort = random() % 2 ? 7890 : 7891;
            metadata.network = random() % 2 ? Network::Udp : Network::Tcp;
            metadata.processLookedUp = random() % 2;
            if (metadata.processLookedUp) {
                // The empty name is a finished search that found no owner, unlike processLookedUp
                // being false, where the engine must still ask.
                const char* const names[] = {"curl", "wget", ""};
                metadata.processName = pick(names);
                metadata.processPath =
                    metadata.processName.empty() ? "" : "/usr/bin/" + metadata.processName;
            }
            std::string lines;
            for (const auto& rule : rules)
                lines += std::string(rule.text) + "\n";
            // Stops at the first disagreement and prints the request with the full rule list,
            // enough to rebuild the case by hand.
            ASSERT_EQ(outcome(engine->decide(metadata)), reference(rules, metadata))
                << "host " << metadata.host << " ip "
                << (metadata.dstIp ? metadata.dstIp->to_string() : "-") << " src "
                << (metadata.srcIp ? metadata.srcIp->to_string() : "-") << ":" << metadata.srcPort
                << " in " << metadata.inPort << (metadata.network == Network::Udp ? " udp" : " tcp")
                << " process " << (metadata.processLookedUp ? metadata.processPath : "?") << "\n"
                << lines;
        }
    }
}

} // namespace
} // namespace clash::rules
