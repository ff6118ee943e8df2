#pragma once

#include <string>

namespace clash::bench {

// Profiles shaped like the ones users load, generated with a fixed seed.

// What rule-list projects publish: a few groups and `rules` DOMAIN,
// DOMAIN-SUFFIX, DOMAIN-KEYWORD and IP-CIDR lines ending with MATCH.
std::string ruleListProfile(int ruleCount);

// What a panel serves: `nodes` nodes, a third each ss, vmess over ws+tls and
// trojan, in select and url-test groups, followed by `ruleCount` rules.
std::string panelProfile(int nodes, int ruleCount);

// A host name the rule list has a DOMAIN-SUFFIX rule for, or one it has not.
std::string listedHost(int i);
std::string unlistedHost(int i);

} // namespace clash::bench
