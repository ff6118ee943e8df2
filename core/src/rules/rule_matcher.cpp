/*
 * Turns parsed rule lines into matchers ready for indexing. fillMatcher does the work: it looks up
 * the type by name, resets the matcher it is given and fills the payload field that type uses, or
 * fails with a message quoting the line. toMatcher runs it on a fresh matcher. expandRuleSet runs
 * toMatcher on the entries of a rule set, tagging them with the position of the line that names
 * the set.
 */
#include "rules/rule_matcher.h"

#include "config/text_util.h"

namespace clash::rules {

namespace {

using config::RuleType;

Status fail(const config::RuleLine& line, const std::string& why)
{
    return Status::failure("rule " + config::quotedText(line.text) + ": " + why);
}

// Emptiness is tested on the normalised value, since that is what gets indexed. One leading dot is
// dropped for suffixes only; DOMAIN and DOMAIN-KEYWORD payloads keep theirs up to the normaliser.
Status withDomain(const config::RuleLine& line, Matcher& matcher)
{
    std::string_view domain = config::trim(line.payload);
    if (matcher.type == RuleType::DomainSuffix && !domain.empty() && domain.front() == '.')
        domain.remove_prefix(1); // ".example.com" means the same suffix
    config::normalizeDomainInto(domain, matcher.value);
    if (matcher.value.empty())
        return fail(line, "empty domain");
    return std::monostate{};
}

// Payloads compared as written: a regular expression, a process name or path.
Status withText(const config::RuleLine& line, Matcher& matcher)
{
    matcher.value.assign(config::trim(line.payload));
    if (matcher.value.empty())
        return fail(line, "empty payload");
    return std::monostate{};
}

} // namespace

Result<Matcher> toMatcher(const config::RuleLine& line, uint32_t index, bool inheritedNoResolve)
{
    Matcher matcher;
    if (Status filled = fillMatcher(line, index, inheritedNoResolve, matcher); !filled)
        return Result<Matcher>::failure(filled.error());
    return matcher;
}

// On failure `matcher` may be half filled, with the type and index of this line already set, so
// its contents must not be used.
Status fillMatcher(const config::RuleLine& line, uint32_t index, bool inheritedNoResolve,
                   Matcher& matcher)
{
    const auto type = config::ruleTypeFromName(line.type);
    if (!type)
        return fail(line, "unknown rule type " + config::quotedText(line.type));
    matcher.type = *type;
    matcher.index = index;
    matcher.noResolve = inheritedNoResolve || config::hasParam(line, config::kNoResolve);
    // A reused matcher still holds the previous line's payload: without these resets a DOMAIN line
    // after a DST-PORT line would keep its ports.
    matcher.value.clear();
    matcher.prefix = {};
    matcher.ports.clear();
    matcher.network = config::Network::Tcp;
    switch (*type) {
    case RuleType::Domain:
    case RuleType::DomainSuffix:
    case RuleType::DomainKeyword:
        return withDomain(line, matcher);
    case RuleType::DomainRegex:
    case RuleType::ProcessName:
    case RuleType::ProcessPath:
        return withText(line, matcher);
    case RuleType::GeoIp:
        matcher.value = config::toUpper(config::trim(line.payload));
        if (matcher.value.empty())
            return fail(line, "empty country code");
        break;
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
    case RuleType::SrcIpCidr: {
        // The three types share a parser that sees only the payload, so the address family comes
        // from the prefix, not from the type name.
        const auto prefix = config::parseIpPrefix(config::trim(line.payload));
        if (!prefix)
            return fail(line, config::quotedText(line.payload) + " is not an address prefix");
        matcher.prefix = *prefix;
        break;
    }
    case RuleType::SrcPort:
    case RuleType::DstPort:
    case RuleType::InPort: {
        auto ports = config::parsePortList(line.payload);
        if (!ports)
            return fail(line, config::quotedText(line.payload) + " is not a port, range or list");
        matcher.ports = std::move(*ports);
        break;
    }
    case RuleType::Network: {
        const auto network = config::parseNetwork(config::trim(line.payload));
        if (!network)
            return fail(line, config::quotedText(line.payload) + " is not tcp or udp");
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
    return std::monostate{};
}

void expandRuleSet(const config::RuleLine& line, uint32_t index, const RuleSetPayloads& payloads,
                   std::vector<Matcher>& out, config::LoadReport* report)
{
    const auto payload = payloads.find(line.payload);
    if (payload == payloads.end())
        return; // no contents supplied: the line never matches
    // A no-resolve on the RULE-SET line passes to its entries: an IP-CIDR entry written without it
    // still gets noResolve set.
    const bool noResolve = config::hasParam(line, config::kNoResolve);
    for (const std::string& text : payload->second) {
        // A parse failure becomes a failed matcher, so both kinds of bad entry take the same path
        // below and the loop goes on.
        auto entry = config::parseRuleSetEntry(text);
        auto matcher = entry ? toMatcher(entry.value(), index, noResolve)
                             : Result<Matcher>::failure(entry.error());
        if (matcher)
            out.push_back(std::move(matcher.value()));
        else if (report)
            report->warn("rule set " + config::quotedText(line.payload) +
                         ": entry left out: " + matcher.error());
    }
}

} // namespace clash::rules
