#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <optional>
#include <string_view>

namespace clash::config {

enum class RuleType {
    Domain,
    DomainSuffix,
    DomainKeyword,
    GeoIp,
    IpCidr,
    IpCidr6,
    SrcIpCidr,
    SrcPort,
    DstPort,
    RuleSet,
    Match,
};

// The type named by a rule line's first field, case-insensitive; FINAL is MATCH.
std::optional<RuleType> ruleTypeFromName(std::string_view name);

// True for the types decided on the destination address (they may need a lookup).
bool isIpRule(RuleType type);

inline constexpr std::string_view kNoResolve = "no-resolve";
bool hasParam(const RuleLine& rule, std::string_view param);

// Splits and checks one line of "rules": "TYPE,payload,target[,param...]" or
// "MATCH,target". The type comes back in its canonical upper-case name, the
// other fields trimmed, and the payload checked for its type (a prefix for
// IP-CIDR, a port or range for the port rules). Never throws.
Result<RuleLine> parseRuleLine(std::string_view text);

// One entry of a rule-set payload: a classical rule without its target
// ("DOMAIN-SUFFIX,example.com", "IP-CIDR,10.0.0.0/8,no-resolve") or a bare
// prefix ("10.0.0.0/8"), which counts as IP-CIDR. The result's target is empty.
Result<RuleLine> parseRuleSetEntry(std::string_view text);

} // namespace clash::config
