#include "rules/rule_matcher.h"

#include "config/text_util.h"

namespace clash::rules {

namespace {

using config::RuleType;

Result<Matcher> fail(const config::RuleLine& line, const std::string& why)
{
    return Result<Matcher>::failure("rule " + config::quoted(line.text) + ": " + why);
}

Result<Matcher> withDomain(const config::RuleLine& line, Matcher matcher)
{
    std::string_view domain = config::trim(line.payload);
    if (matcher.type == RuleType::DomainSuffix && !domain.empty() && domain.front() == '.')
        domain.remove_prefix(1); // ".example.com" means the same suffix
    matcher.value = config::normalizeDomain(domain);
    if (matcher.value.empty())
        return fail(line, "empty domain");
    return matcher;
}

// Payloads compared as written: a regular expression, a process name or path.
Result<Matcher> withText(const config::RuleLine& line, Matcher matcher)
{
    matcher.value = std::string(config::trim(line.payload));
    if (matcher.value.empty())
        return fail(line, "empty payload");
    return matcher;
}

void expandRuleSet(const config::RuleLine& line, uint32_t index, const RuleSetPayloads& payloads,
                   std::vector<Matcher>& out, config::LoadReport* report)
{
    const auto payload = payloads.find(line.payload);
    if (payload == payloads.end())
        return; // no contents supplied: the line never matches
    const bool noResolve = config::hasParam(line, config::kNoResolve);
    for (const std::string& text : payload->second) {
        auto entry = config::parseRuleSetEntry(text);
        auto matcher = entry ? toMatcher(entry.value(), index, noResolve)
                             : Result<Matcher>::failure(entry.error());
        if (matcher)
            out.push_back(std::move(matcher.value()));
        else if (report)
            report->warn("rule set " + config::quoted(line.payload) +
                         ": entry left out: " + matcher.error());
    }
}

} // namespace

Result<Matcher> toMatcher(const config::RuleLine& line, uint32_t index, bool inheritedNoResolve)
{
    const auto type = config::ruleTypeFromName(line.type);
    if (!type)
        return fail(line, "unknown rule type " + config::quoted(line.type));
    Matcher matcher;
    matcher.type = *type;
    matcher.index = index;
    matcher.noResolve = inheritedNoResolve || config::hasParam(line, config::kNoResolve);
    switch (*type) {
    case RuleType::Domain:
    case RuleType::DomainSuffix:
    case RuleType::DomainKeyword:
        return withDomain(line, std::move(matcher));
    case RuleType::DomainRegex:
    case RuleType::ProcessName:
    case RuleType::ProcessPath:
        return withText(line, std::move(matcher));
    case RuleType::GeoIp:
        matcher.value = config::toUpper(config::trim(line.payload));
        if (matcher.value.empty())
            return fail(line, "empty country code");
        break;
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
    case RuleType::SrcIpCidr: {
        const auto prefix = config::parseIpPrefix(config::trim(line.payload));
        if (!prefix)
            return fail(line, config::quoted(line.payload) + " is not an address prefix");
        matcher.prefix = *prefix;
        break;
    }
    case RuleType::SrcPort:
    case RuleType::DstPort:
    case RuleType::InPort: {
        auto ports = config::parsePortList(line.payload);
        if (!ports)
            return fail(line, config::quoted(line.payload) + " is not a port, range or list");
        matcher.ports = std::move(*ports);
        break;
    }
    case RuleType::Network: {
        const auto network = config::parseNetwork(config::trim(line.payload));
        if (!network)
            return fail(line, config::quoted(line.payload) + " is not tcp or udp");
        matcher.network = *network;
        break;
    }
    case RuleType::And:
    case RuleType::Or:
    case RuleType::Not:
        matcher.value = line.payload; // the conditions, compiled by the engine
        break;
    case RuleType::RuleSet:
    case RuleType::Match:
        break;
    }
    return matcher;
}

Result<std::vector<Matcher>> compileRules(const std::vector<config::RuleLine>& rules,
                                          const RuleSetPayloads& payloads,
                                          config::LoadReport* report)
{
    std::vector<Matcher> matchers;
    matchers.reserve(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        auto matcher = toMatcher(rules[i], index, false);
        if (!matcher)
            return Result<std::vector<Matcher>>::failure(matcher.error());
        if (matcher->type == RuleType::RuleSet)
            expandRuleSet(rules[i], index, payloads, matchers, report);
        else
            matchers.push_back(std::move(matcher.value()));
    }
    return matchers;
}

} // namespace clash::rules
