#include "rules/rule_matcher.h"

#include "config/text_util.h"

namespace clash::rules {

namespace {

using config::RuleType;

Result<Matcher> fail(const config::RuleLine& line, const std::string& why)
{
    return Result<Matcher>::failure("rule " + config::quoted(line.text) + ": " + why);
}

// Fills the payload fields for the line's type.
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
    case RuleType::DomainKeyword: {
        std::string_view domain = config::trim(line.payload);
        if (*type == RuleType::DomainSuffix && !domain.empty() && domain.front() == '.')
            domain.remove_prefix(1); // ".example.com" means the same suffix
        matcher.value = config::normalizeDomain(domain);
        if (matcher.value.empty())
            return fail(line, "empty domain");
        break;
    }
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
    case RuleType::DstPort: {
        const auto ports = config::parsePortRange(line.payload);
        if (!ports)
            return fail(line, config::quoted(line.payload) + " is not a port or port range");
        matcher.ports = *ports;
        break;
    }
    case RuleType::RuleSet:
    case RuleType::Match:
        break;
    }
    return matcher;
}

Status expandRuleSet(const config::RuleLine& line, uint32_t index, const RuleSetPayloads& payloads,
                     std::vector<Matcher>& out)
{
    const auto payload = payloads.find(line.payload);
    if (payload == payloads.end())
        return std::monostate{}; // no contents supplied: the line never matches
    const bool noResolve = config::hasParam(line, config::kNoResolve);
    for (const std::string& text : payload->second) {
        const auto entry = config::parseRuleSetEntry(text);
        if (!entry)
            return Status::failure("rule set " + config::quoted(line.payload) + ": " +
                                   entry.error());
        auto matcher = toMatcher(entry.value(), index, noResolve);
        if (!matcher)
            return Status::failure("rule set " + config::quoted(line.payload) + ": " +
                                   matcher.error());
        out.push_back(std::move(matcher.value()));
    }
    return std::monostate{};
}

} // namespace

Result<std::vector<Matcher>> compileRules(const std::vector<config::RuleLine>& rules,
                                          const RuleSetPayloads& payloads)
{
    std::vector<Matcher> matchers;
    matchers.reserve(rules.size());
    for (size_t i = 0; i < rules.size(); ++i) {
        const auto index = static_cast<uint32_t>(i);
        auto matcher = toMatcher(rules[i], index, false);
        if (!matcher)
            return Result<std::vector<Matcher>>::failure(matcher.error());
        if (matcher->type != RuleType::RuleSet) {
            matchers.push_back(std::move(matcher.value()));
            continue;
        }
        if (Status status = expandRuleSet(rules[i], index, payloads, matchers); !status)
            return Result<std::vector<Matcher>>::failure(status.error());
    }
    return matchers;
}

} // namespace clash::rules
