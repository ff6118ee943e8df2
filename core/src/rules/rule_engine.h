#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "rules/cidr_trie.h"
#include "rules/condition.h"
#include "rules/domain_index.h"
#include "rules/ip_rule_index.h"
#include "rules/keyword_matcher.h"
#include "rules/metadata.h"
#include "rules/port_index.h"
#include "rules/regex_index.h"
#include "rules/rule_matcher.h"

#include <array>
#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace clash::rules {

class GeoIp;

struct Decision
{
    enum class Kind { Matched, NeedsResolve, NeedsProcess, NoMatch } kind;
    // The matched rule; for NeedsResolve the IP rule that wants the address,
    // for NeedsProcess the process rule that wants the connection's owner.
    size_t ruleIndex;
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
// The owner of a connection is found only when a PROCESS-NAME or
// PROCESS-PATH rule could still win: the engine answers NeedsProcess, and the
// caller fills in the process fields of the metadata and asks again.
//
// Logic rules (AND, OR, NOT) are few in real profiles; they are tried in
// order after the indexes, and only those placed before the best indexed
// match. Rule types a profile does not use cost nothing.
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
                                    const RuleSetPayloads& payloads,
                                    config::LoadReport* report = nullptr);

    // One rule line as the engine keeps it; the views live as long as the engine.
    struct LineView
    {
        std::string_view type; // canonical upper-case name
        std::string_view payload;
        std::string_view target;
        std::string_view text; // the line as written
    };

    Decision decide(const Metadata& metadata) const;
    size_t size() const { return m_rules.size(); }
    LineView line(size_t index) const;

private:
    // A piece of m_texts. Offsets rather than views: they survive moving the engine.
    struct Span
    {
        uint32_t offset = 0;
        uint32_t size = 0;
    };

    // Profiles hold hundreds of thousands of rules; each is kept once, as a
    // few offsets into one shared text, instead of as separate strings.
    struct Rule
    {
        config::RuleType type;
        Span text;
        Span payload;
        Span target;
    };

    struct LogicRule
    {
        uint32_t index;
        Condition condition;
    };

    RuleEngine() = default;
    void reserveNames();
    Status add(std::span<const Matcher> matchers, const config::RuleLine& line);
    Status index(const Matcher& matcher, const config::RuleLine& line);
    Status addLogic(const Matcher& matcher, const config::RuleLine& line);
    void noteNeeds(const Matcher& matcher);
    uint32_t findProcess(const Metadata& metadata) const;
    uint32_t firstLogicMatch(const Facts& facts, uint32_t best, uint32_t limit) const;
    Decision answer(uint32_t index) const;
    Status keepLines(const std::vector<config::RuleLine>& rules);
    Span keepPiece(std::string_view piece, std::string_view line, Span within);
    std::string_view view(Span span) const { return {m_texts.data() + span.offset, span.size}; }

    std::string m_texts; // every rule line as written, back to back
    std::vector<Rule> m_rules;
    DomainIndex m_domains;
    KeywordMatcher m_keywords;
    PortIndex m_srcPorts;
    PortIndex m_dstPorts;
    CidrTrie m_srcPrefixes;
    IpRuleIndex m_ipRules;             // IP rules that apply whenever the address is known
    IpRuleIndex m_ipRulesBeforeLookup; // no-resolve IP rules before the first resolving one
    RegexIndex m_regexes;
    PortIndex m_inPorts;
    std::array<uint32_t, 2> m_networks{kNoRule, kNoRule}; // by Network
    StringMap<uint32_t> m_processNames;
    StringMap<uint32_t> m_processPaths;
    std::vector<LogicRule> m_logic; // in rule order
    uint32_t m_firstResolving = kNoRule;
    uint32_t m_firstProcess = kNoRule;
    uint32_t m_match = kNoRule;
    const GeoIp* m_geo = nullptr;
};

} // namespace clash::rules
