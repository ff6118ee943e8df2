#pragma once

#include "config/load_report.h"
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
    // Normalised domain, keyword or country code; a regular expression, a
    // process name or path, or a logic rule's conditions as written.
    std::string value;
    config::IpPrefix prefix;
    std::vector<config::PortRange> ports;
    config::Network network = config::Network::Tcp;
    bool noResolve = false;
    uint32_t index = 0;
};

// Fills a matcher's payload fields for the line's type.
Result<Matcher> toMatcher(const config::RuleLine& line, uint32_t index, bool inheritedNoResolve);
// The same into `matcher`, whose storage is reused: a profile of 100,000
// rules then compiles without an allocation per line.
Status fillMatcher(const config::RuleLine& line, uint32_t index, bool inheritedNoResolve,
                   Matcher& matcher);

// The entries of a RULE-SET line as matchers, appended to `out`. An entry
// that cannot be evaluated is left out, with a warning in `report` when one
// is given; a line whose provider has no contents here adds nothing.
void expandRuleSet(const config::RuleLine& line, uint32_t index, const RuleSetPayloads& payloads,
                   std::vector<Matcher>& out, config::LoadReport* report);

} // namespace clash::rules
