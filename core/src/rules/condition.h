#pragma once

#include "config/rule_line.h"
#include "config/rule_payload.h"
#include "rules/ip_rule_index.h"
#include "rules/metadata.h"
#include "rules/rule_matcher.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace clash::rules {

class GeoIp;

// What one decision knows, shared by every condition it evaluates.
struct Facts
{
    const Metadata& metadata;
    std::string_view host; // normalised; empty when only the address is known
    const std::optional<config::IpPrefix>& destination;
    CountryLookup* country; // null without a destination
    // False when the address was looked up for the host, and no-resolve IP
    // conditions must therefore not see it (they sit before any resolving rule).
    bool noResolveSeesAddress = true;
};

// A logic rule (AND, OR, NOT) compiled into a tree of conditions. Rare in
// profiles, so evaluated one by one after the indexed rules.
class Condition
{
public:
    Condition(Condition&&) noexcept;
    Condition& operator=(Condition&&) noexcept;
    ~Condition();

    // `line` is an AND, OR or NOT rule line (or rule-set entry).
    static Result<Condition> compile(const config::RuleLine& line, bool inheritedNoResolve);

    bool matches(const Facts& facts) const;
    // Holds an IP condition without no-resolve: may need the host's address.
    bool needsAddress() const;
    // Holds a PROCESS-NAME or PROCESS-PATH condition.
    bool needsProcess() const;
    // Holds a GEOIP condition other than LAN.
    bool needsDatabase() const;

private:
    Condition();
    static Result<Condition> fromTree(const config::RuleCondition& tree, bool noResolve);
    bool leafMatches(const Facts& facts) const;
    template <typename Pred> bool any(Pred pred) const;

    Matcher m_leaf; // the type for every node; the payload for leaves
    std::unique_ptr<re2::RE2> m_regex;
    std::vector<Condition> m_children;
};

// Whether the prefix holds the (full-length) address.
bool prefixContains(const config::IpPrefix& prefix, const config::IpPrefix& address);

// Whether any range holds port; port 0 (unknown) is in none.
bool portInRanges(const std::vector<config::PortRange>& ranges, uint16_t port);

} // namespace clash::rules
