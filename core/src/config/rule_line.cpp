#include "config/rule_line.h"

#include "config/rule_payload.h"
#include "config/text_util.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace clash::config {

namespace {

struct TypeName
{
    std::string_view name;
    RuleType type;
};

constexpr std::array<TypeName, 12> kTypeNames{{
    {"DOMAIN", RuleType::Domain},
    {"DOMAIN-SUFFIX", RuleType::DomainSuffix},
    {"DOMAIN-KEYWORD", RuleType::DomainKeyword},
    {"GEOIP", RuleType::GeoIp},
    {"IP-CIDR", RuleType::IpCidr},
    {"IP-CIDR6", RuleType::IpCidr6},
    {"SRC-IP-CIDR", RuleType::SrcIpCidr},
    {"SRC-PORT", RuleType::SrcPort},
    {"DST-PORT", RuleType::DstPort},
    {"RULE-SET", RuleType::RuleSet},
    {"MATCH", RuleType::Match},
    {"FINAL", RuleType::Match},
}};

std::string_view canonicalName(RuleType type)
{
    for (const auto& entry : kTypeNames) {
        if (entry.type == type)
            return entry.name;
    }
    return {};
}

std::vector<std::string> splitFields(std::string_view text)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        fields.emplace_back(trim(text.substr(start, comma - start)));
        if (comma == std::string_view::npos)
            return fields;
        start = comma + 1;
    }
}

// Empty when the payload suits the type, else what is wrong with it.
std::string payloadProblem(RuleType type, const std::string& payload)
{
    switch (type) {
    case RuleType::IpCidr:
    case RuleType::IpCidr6:
    case RuleType::SrcIpCidr:
        return parseIpPrefix(payload) ? "" : "is not an address prefix";
    case RuleType::SrcPort:
    case RuleType::DstPort:
        return parsePortRange(payload) ? "" : "is not a port or port range";
    default:
        return "";
    }
}

Result<RuleLine> failure(std::string_view text, std::string_view why)
{
    return Result<RuleLine>::failure("rule " + quoted(text) + ": " + std::string(why));
}

// Fills type, payload and params from `fields`, starting after the type; the
// target, if any, is taken out by the caller beforehand.
Result<RuleLine> buildLine(std::string_view text, std::vector<std::string> fields, bool withTarget)
{
    const auto type = ruleTypeFromName(fields.front());
    if (!type)
        return failure(text, "unknown rule type " + quoted(fields.front()));
    const bool isMatch = *type == RuleType::Match;
    const size_t needed = (isMatch ? 1 : 2) + (withTarget ? 1 : 0);
    if (fields.size() < needed)
        return failure(text, "too few fields");
    if (std::any_of(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(needed),
                    [](const std::string& f) { return f.empty(); }))
        return failure(text, "empty field");

    RuleLine line;
    line.type = canonicalName(*type);
    line.text = std::string(trim(text));
    size_t next = 1;
    if (!isMatch)
        line.payload = std::move(fields[next++]);
    if (withTarget)
        line.target = std::move(fields[next++]);
    line.params.assign(std::make_move_iterator(fields.begin() + static_cast<std::ptrdiff_t>(next)),
                       std::make_move_iterator(fields.end()));
    if (const auto problem = payloadProblem(*type, line.payload); !problem.empty())
        return failure(text, quoted(line.payload) + " " + problem);
    return line;
}

} // namespace

std::optional<RuleType> ruleTypeFromName(std::string_view name)
{
    for (const auto& entry : kTypeNames) {
        if (equalsIgnoreCase(entry.name, name))
            return entry.type;
    }
    return std::nullopt;
}

bool isIpRule(RuleType type)
{
    return type == RuleType::GeoIp || type == RuleType::IpCidr || type == RuleType::IpCidr6;
}

bool hasParam(const RuleLine& rule, std::string_view param)
{
    return std::any_of(rule.params.begin(), rule.params.end(),
                       [param](const std::string& p) { return equalsIgnoreCase(p, param); });
}

Result<RuleLine> parseRuleLine(std::string_view text)
{
    auto fields = splitFields(text);
    if (fields.front().empty())
        return failure(text, "empty rule");
    return buildLine(text, std::move(fields), true);
}

Result<RuleLine> parseRuleSetEntry(std::string_view text)
{
    auto fields = splitFields(text);
    if (fields.front().empty())
        return failure(text, "empty entry");
    if (!ruleTypeFromName(fields.front()) && parseIpPrefix(fields.front()))
        fields.insert(fields.begin(), "IP-CIDR");
    auto line = buildLine(text, std::move(fields), false);
    if (line && (line->type == "MATCH" || line->type == "RULE-SET"))
        return failure(text, line->type + " cannot appear inside a rule set");
    return line;
}

} // namespace clash::config
