/*
 * Compiles a logic rule into a tree of Condition nodes and evaluates it against the facts of one
 * decision. compile() parses the line and fromTree() builds the nodes recursively, giving up at
 * the first bad one. matches() combines the children of logic nodes and leaves the rest to
 * leafMatches(), while the needs...() methods walk the same tree through any() to tell what data
 * it may ask for.
 */
#include "rules/condition.h"

#include "config/text_util.h"
#include "rules/address.h"

#include <algorithm>
#include <re2/re2.h>

namespace clash::rules {

namespace {

using config::RuleType;

bool isSuffixOf(std::string_view suffix, std::string_view host)
{
    if (host == suffix)
        return true;
    return host.size() > suffix.size() && host.ends_with(suffix) &&
           host[host.size() - suffix.size() - 1] == '.';
}

// An address that is unknown or hidden by no-resolve counts as no match, so a NOT around such a
// condition holds.
bool ipMatches(const Matcher& leaf, const Facts& facts)
{
    if (!facts.destination || (leaf.noResolve && !facts.noResolveSeesAddress))
        return false;
    const config::IpPrefix& address = *facts.destination;
    if (leaf.type != RuleType::GeoIp)
        return prefixContains(leaf.prefix, address);
    // Tested before the country, so LAN works without a country lookup; needsDatabase() makes the
    // same exception.
    if (leaf.value == "LAN")
        return isLan(address);
    if (!facts.country)
        return false;
    const auto& country = facts.country->get();
    return country && *country == leaf.value;
}

} // namespace

// These are defined here because the header only declares RE2, and destroying the unique_ptr needs
// the full type.
Condition::Condition() = default;
Condition::Condition(Condition&&) noexcept = default;
Condition& Condition::operator=(Condition&&) noexcept = default;
Condition::~Condition() = default;

Result<Condition> Condition::compile(const config::RuleLine& line, bool inheritedNoResolve)
{
    auto tree = config::parseLogicRule(line);
    if (!tree)
        return Result<Condition>::failure(tree.error());
    return fromTree(tree.value(), inheritedNoResolve || config::hasParam(line, config::kNoResolve));
}

Result<Condition> Condition::fromTree(const config::RuleCondition& tree, bool noResolve)
{
    auto leaf = toMatcher(tree.line, 0, noResolve);
    if (!leaf)
        return Result<Condition>::failure(leaf.error());
    Condition condition;
    condition.m_leaf = std::move(leaf.value());
    if (config::isLogicRule(condition.m_leaf.type))
        condition.m_leaf.value.clear(); // the children carry it
    if (condition.m_leaf.type == RuleType::DomainRegex) {
        RE2::Options options;
        options.set_case_sensitive(false);
        // RE2's own logging is off; a bad pattern is reported through the returned error instead.
        options.set_log_errors(false);
        condition.m_regex = std::make_unique<RE2>(condition.m_leaf.value, options);
        if (!condition.m_regex->ok())
            return Result<Condition>::failure("rule " + config::quotedText(tree.line.text) + ": " +
                                              condition.m_regex->error());
    }
    for (const auto& child : tree.children) {
        // The children inherit this node's no-resolve, so the setting reaches down through nested
        // logic rules.
        auto compiled = fromTree(child, condition.m_leaf.noResolve);
        if (!compiled)
            return Result<Condition>::failure(compiled.error());
        condition.m_children.push_back(std::move(compiled.value()));
    }
    return condition;
}

bool Condition::matches(const Facts& facts) const
{
    switch (m_leaf.type) {
    case RuleType::And:
        return std::all_of(m_children.begin(), m_children.end(),
                           [&](const Condition& c) { return c.matches(facts); });
    case RuleType::Or:
        return std::any_of(m_children.begin(), m_children.end(),
                           [&](const Condition& c) { return c.matches(facts); });
    case RuleType::Not:
        // Relies on the tree giving each NOT node a child; front() on an empty vector is
        // undefined.
        return !m_children.front().matches(facts);
    default:
        return leafMatches(facts);
    }
}

bool Condition::leafMatches(const Facts& facts) const
{
    const Metadata& m = facts.metadata;
    const std::string_view host = facts.host;
    switch (m_leaf.type) {
    case RuleType::Domain:
        return !host.empty() && host == m_leaf.value;
    case RuleType::DomainSuffix:
        return !host.empty() && isSuffixOf(m_leaf.value, host);
    case RuleType::DomainKeyword:
        return !host.empty() && host.find(m_leaf.value) != std::string_view::npos;
    case RuleType::DomainRegex:
        // The pattern may match anywhere in the host unless it is anchored itself.
        return !host.empty() &&
               RE2::PartialMatch(re2::StringPiece(host.data(), host.size()), *m_regex);
    case RuleType::GeoIp:
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
        return ipMatches(m_leaf, facts);
    case RuleType::SrcIpCidr:
        // toPrefix() turns a mapped IPv6 source into IPv4, so that IPv4 prefixes can match it.
        return m.srcIp && prefixContains(m_leaf.prefix, toPrefix(*m.srcIp));
    case RuleType::SrcPort:
        return portInRanges(m_leaf.ports, m.srcPort);
    case RuleType::DstPort:
        return portInRanges(m_leaf.ports, m.dstPort);
    case RuleType::InPort:
        return portInRanges(m_leaf.ports, m.inPort);
    case RuleType::Network:
        return m.network == m_leaf.network;
    case RuleType::ProcessName:
        return !m.processName.empty() && m.processName == m_leaf.value;
    case RuleType::ProcessPath:
        return !m.processPath.empty() && m.processPath == m_leaf.value;
    default:
        return false;
    }
}

// Visits this node and then its children, stopping at the first hit. Logic nodes are passed to
// pred as well, so a predicate has to check the type.
template <typename Pred> bool Condition::any(Pred pred) const
{
    return pred(m_leaf) || std::any_of(m_children.begin(), m_children.end(),
                                       [&](const Condition& c) { return c.any(pred); });
}

// Looks at the tree's shape, not at an outcome: the answer is true even if another branch would
// decide the rule without the address.
bool Condition::needsAddress() const
{
    return any([](const Matcher& m) { return config::isIpRule(m.type) && !m.noResolve; });
}

bool Condition::needsProcess() const
{
    return any([](const Matcher& m) {
        return m.type == RuleType::ProcessName || m.type == RuleType::ProcessPath;
    });
}

bool Condition::needsDatabase() const
{
    return any([](const Matcher& m) { return m.type == RuleType::GeoIp && m.value != "LAN"; });
}

bool prefixContains(const config::IpPrefix& prefix, const config::IpPrefix& address)
{
    if (prefix.v6 != address.v6)
        return false;
    const size_t whole = prefix.length / 8;
    if (!std::equal(prefix.bytes.begin(), prefix.bytes.begin() + static_cast<long>(whole),
                    address.bytes.begin()))
        return false;
    const unsigned rest = prefix.length % 8;
    // Also keeps a /128 prefix from reading bytes[16], one past the end.
    if (rest == 0)
        return true;
    const auto mask = static_cast<uint8_t>(0xffu << (8 - rest));
    return (address.bytes[whole] & mask) == prefix.bytes[whole];
}

// Both ends of a range are included, and an empty list matches no port.
bool portInRanges(const std::vector<config::PortRange>& ranges, uint16_t port)
{
    return port != 0 && std::any_of(ranges.begin(), ranges.end(), [port](const auto& r) {
               return port >= r.first && port <= r.last;
           });
}

} // namespace clash::rules
