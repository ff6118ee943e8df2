#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "rules/cidr_trie.h"
#include "rules/domain_index.h"
#include "rules/ip_rule_index.h"
#include "rules/keyword_matcher.h"
#include "rules/port_index.h"
#include "rules/rule_matcher.h"

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::rules {

class GeoIp;

enum class Network { Tcp, Udp };

// What is known about a connection when a policy is chosen.
struct Metadata
{
    Network network = Network::Tcp;
    std::string host; // name as requested, may be empty; an IP literal counts as the address
    std::optional<asio::ip::address> dstIp;
    std::optional<asio::ip::address> srcIp;
    uint16_t srcPort = 0; // 0: unknown
    uint16_t dstPort = 0; // 0: unknown
    // Set when the host could not be resolved: IP rules are then passed over
    // instead of asking for a resolution again.
    bool resolveFailed = false;
};

struct Decision
{
    enum class Kind { Matched, NeedsResolve, NoMatch } kind;
    size_t ruleIndex; // the matched rule; for NeedsResolve the IP rule that wants the address
    std::string_view target;
    std::string_view ruleText;

    static constexpr size_t npos = static_cast<size_t>(-1);
};

// The rules of a profile, indexed so that a decision costs a few hash probes
// and one walk of a prefix trie, whatever the number of rules, while the
// first matching rule in profile order still wins.
//
// Resolution is lazy. Asked with a host name and no address, the engine
// answers NeedsResolve when the first rule that would match might be an IP
// rule (GEOIP, IP-CIDR, IP-CIDR6 without no-resolve); the caller resolves
// the name and asks again with both. An address given together with a name
// is taken as that name's resolution: IP rules with no-resolve placed before
// the first resolving IP rule are then skipped, as they would have been
// passed before anything was resolved.
//
// The engine keeps a pointer to `geo`, which must outlive it; it is needed
// (and build fails without it) only for GEOIP rules other than GEOIP,LAN.
// Results of decide() point into the engine and stay valid while it lives.
// decide() is const and safe to call from any number of threads at once.
class RuleEngine
{
public:
    static Result<RuleEngine> build(const std::vector<config::RuleLine>& rules, const GeoIp* geo);
    // The same, with the contents of rule sets by provider name; a RULE-SET
    // line whose provider has no contents here never matches.
    static Result<RuleEngine> build(const std::vector<config::RuleLine>& rules, const GeoIp* geo,
                                    const RuleSetPayloads& payloads);

    Decision decide(const Metadata& metadata) const;
    size_t size() const { return m_rules.size(); }

private:
    struct Rule
    {
        std::string target;
        std::string text;
    };

    RuleEngine() = default;
    void index(const Matcher& matcher);
    Decision answer(uint32_t index) const;

    std::vector<Rule> m_rules;
    DomainIndex m_domains;
    KeywordMatcher m_keywords;
    PortIndex m_srcPorts;
    PortIndex m_dstPorts;
    CidrTrie m_srcPrefixes;
    IpRuleIndex m_ipRules;             // IP rules that apply whenever the address is known
    IpRuleIndex m_ipRulesBeforeLookup; // no-resolve IP rules before the first resolving one
    uint32_t m_firstResolving = kNoRule;
    uint32_t m_match = kNoRule;
    const GeoIp* m_geo = nullptr;
};

} // namespace clash::rules
