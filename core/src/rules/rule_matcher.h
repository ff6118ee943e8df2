#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "config/rule_line.h"
#include "config/rule_payload.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace clash::rules {

// Rule-set contents by provider name: classical rule lines without a target
// ("DOMAIN-SUFFIX,example.com", "IP-CIDR,10.0.0.0/8,no-resolve", "10.0.0.0/8").
using RuleSetPayloads = std::map<std::string, std::vector<std::string>, std::less<>>;

// One condition to index, tagged with the position of the rule line it came
// from. A RULE-SET line turns into one matcher per payload entry, all with
// that line's position and target, so first-match order is kept.
struct Matcher
{
    config::RuleType type = config::RuleType::Match;
    std::string value; // normalised domain, keyword or country code
    config::IpPrefix prefix;
    config::PortRange ports;
    bool noResolve = false;
    uint32_t index = 0;
};

Result<std::vector<Matcher>> compileRules(const std::vector<config::RuleLine>& rules,
                                          const RuleSetPayloads& payloads);

} // namespace clash::rules
