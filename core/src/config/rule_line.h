#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <optional>
#include <string_view>
#include <vector>

namespace clash::config {

enum class RuleType {
    Domain,
    DomainSuffix,
    DomainKeyword,
    DomainRegex,
    GeoIp,
    IpCidr,
    IpCidr6,
    SrcIpCidr,
    SrcPort,
    DstPort,
    InPort,
    Network,
    ProcessName,
    ProcessPath,
    And,
    Or,
    Not,
    RuleSet,
    Match,
};

// The type named by a rule line's first field, case-insensitive; FINAL is MATCH.
std::optional<RuleType> ruleTypeFromName(std::string_view name);

// The canonical upper-case name: "DOMAIN-SUFFIX", "MATCH", ...
std::string_view ruleTypeName(RuleType type);

// True for the types decided on the destination address (they may need a lookup).
bool isIpRule(RuleType type);
// AND, OR and NOT: their payload is a parenthesised list of conditions.
bool isLogicRule(RuleType type);

inline constexpr std::string_view kNoResolve = "no-resolve";
bool hasParam(const RuleLine& rule, std::string_view param);

// Splits and checks one line of "rules": "TYPE,payload,target[,param...]",
// "MATCH,target" (also the old "FINAL,target" and "FINAL,,target"), or a
// logic rule "AND,((DOMAIN,a.com),(NETWORK,udp)),target". The type comes back
// in its canonical upper-case name, the other fields trimmed, and the payload
// checked for its type (a prefix for IP-CIDR, ports for the port rules, a
// regular expression RE2 accepts, every condition of a logic rule). A
// DOMAIN-REGEX payload may itself hold commas. Never throws.
Result<RuleLine> parseRuleLine(std::string_view text);

// One entry of a rule-set payload: a classical rule without its target
// ("DOMAIN-SUFFIX,example.com", "IP-CIDR,10.0.0.0/8,no-resolve") or a bare
// prefix ("10.0.0.0/8"), which counts as IP-CIDR. The result's target is empty.
Result<RuleLine> parseRuleSetEntry(std::string_view text);

// A logic rule's conditions as a tree; leaves are rules without a target.
struct RuleCondition
{
    RuleLine line;
    std::vector<RuleCondition> children; // AND, OR (one or more), NOT (exactly one)
};

// The condition tree of an AND, OR or NOT line parsed by parseRuleLine.
Result<RuleCondition> parseLogicRule(const RuleLine& line);

} // namespace clash::config
