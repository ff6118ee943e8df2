#include "rules/rule_engine.h"

#include "config/text_util.h"
#include "rules/address.h"

#include <algorithm>

namespace clash::rules {

namespace {

using config::RuleType;

// The host as the indexes store names: lower case, no trailing dot, no
// brackets around an IPv6 literal.
std::string normalizeHost(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return config::normalizeDomain(host);
}

bool mayBeIpLiteral(std::string_view host)
{
    return !host.empty() &&
           (host.find(':') != std::string_view::npos || (host.back() >= '0' && host.back() <= '9'));
}

} // namespace

Result<RuleEngine> RuleEngine::build(const std::vector<config::RuleLine>& rules, const GeoIp* geo)
{
    return build(rules, geo, {});
}

Result<RuleEngine> RuleEngine::build(const std::vector<config::RuleLine>& rules, const GeoIp* geo,
                                     const RuleSetPayloads& payloads)
{
    if (rules.size() >= kNoRule)
        return Result<RuleEngine>::failure("too many rules");
    auto matchers = compileRules(rules, payloads);
    if (!matchers)
        return Result<RuleEngine>::failure(matchers.error());

    RuleEngine engine;
    engine.m_geo = geo;
    engine.m_rules.reserve(rules.size());
    for (const auto& rule : rules)
        engine.m_rules.push_back({rule.target, rule.text});
    for (const Matcher& matcher : matchers.value()) {
        if (config::isIpRule(matcher.type) && !matcher.noResolve)
            engine.m_firstResolving = std::min(engine.m_firstResolving, matcher.index);
    }
    for (const Matcher& matcher : matchers.value()) {
        const bool needsDatabase = matcher.type == RuleType::GeoIp && matcher.value != "LAN";
        if (needsDatabase && !geo)
            return Result<RuleEngine>::failure(
                "rule " + config::quoted(rules[matcher.index].text) +
                " needs the GeoIP database \"Country.mmdb\", which could not be opened");
        engine.index(matcher);
    }
    engine.m_keywords.finish();
    return engine;
}

void RuleEngine::index(const Matcher& matcher)
{
    const uint32_t at = matcher.index;
    IpRuleIndex& ipRules =
        (matcher.noResolve && at < m_firstResolving) ? m_ipRulesBeforeLookup : m_ipRules;
    switch (matcher.type) {
    case RuleType::Domain:
        m_domains.addExact(matcher.value, at);
        break;
    case RuleType::DomainSuffix:
        m_domains.addSuffix(matcher.value, at);
        break;
    case RuleType::DomainKeyword:
        m_keywords.add(matcher.value, at);
        break;
    case RuleType::GeoIp:
        ipRules.addCountry(matcher.value, at);
        break;
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
        ipRules.addPrefix(matcher.prefix, at);
        break;
    case RuleType::SrcIpCidr:
        m_srcPrefixes.insert(matcher.prefix, at);
        break;
    case RuleType::SrcPort:
        m_srcPorts.add(matcher.ports, at);
        break;
    case RuleType::DstPort:
        m_dstPorts.add(matcher.ports, at);
        break;
    case RuleType::Match:
        m_match = std::min(m_match, at);
        break;
    case RuleType::RuleSet:
        break; // expanded into its entries by compileRules
    }
}

Decision RuleEngine::decide(const Metadata& metadata) const
{
    std::string host = normalizeHost(metadata.host);
    std::optional<config::IpPrefix> destination;
    if (metadata.dstIp)
        destination = toPrefix(*metadata.dstIp);
    if (mayBeIpLiteral(host)) {
        if (auto literal = config::parseIpAddress(host)) {
            if (!destination)
                destination = toPrefix(toAddress(*literal)); // also unmaps ::ffff:a.b.c.d
            host.clear();
        }
    }

    uint32_t best = m_match;
    if (!host.empty()) {
        best = std::min({best, m_domains.find(host), m_keywords.find(host)});
    }
    best = std::min({best, m_dstPorts.find(metadata.dstPort), m_srcPorts.find(metadata.srcPort)});
    if (metadata.srcIp && !m_srcPrefixes.empty())
        best = std::min(best, m_srcPrefixes.find(toPrefix(*metadata.srcIp)));

    if (destination) {
        CountryLookup country(m_geo, *destination);
        best = std::min(best, m_ipRules.find(*destination, country));
        if (host.empty()) // the address was asked for, not looked up
            best = std::min(best, m_ipRulesBeforeLookup.find(*destination, country));
    } else if (!host.empty() && !metadata.resolveFailed && m_firstResolving < best) {
        return {Decision::Kind::NeedsResolve, m_firstResolving, {}, {}};
    }
    return answer(best);
}

Decision RuleEngine::answer(uint32_t index) const
{
    if (index == kNoRule)
        return {Decision::Kind::NoMatch, Decision::npos, {}, {}};
    const Rule& rule = m_rules[index];
    return {Decision::Kind::Matched, index, rule.target, rule.text};
}

} // namespace clash::rules
