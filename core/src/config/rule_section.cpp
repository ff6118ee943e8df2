#include "config/rule_line.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

// "rule "GEOSITE,cn,DIRECT" at line 40 left out: rule type "GEOSITE" is not
// supported". The parser's reason starts with the same label; it is said once.
std::string leftOut(const std::string& label, const YAML::Node& item, const std::string& reason)
{
    std::string why = reason;
    if (why.rfind(label + ": ", 0) == 0)
        why.erase(0, label.size() + 2);
    return label + yaml::lineOf(item) + " left out: " + why;
}

} // namespace

Result<std::vector<RuleLine>> readRules(const YAML::Node& list, LoadReport& report)
{
    std::vector<RuleLine> rules;
    if (yaml::isAbsent(list))
        return rules;
    if (!list.IsSequence())
        return Result<std::vector<RuleLine>>::failure("rules must be a list" + yaml::lineOf(list));
    rules.reserve(list.size());
    size_t position = 0;
    for (const YAML::Node& item : list) {
        ++position;
        if (!item.IsScalar()) {
            report.warn(leftOut("rule " + std::to_string(position), item, "not a text"));
            continue;
        }
        auto rule = parseRuleLine(item.Scalar());
        if (!rule) {
            report.warn(leftOut("rule " + quoted(trim(item.Scalar())), item, rule.error()));
            continue;
        }
        rules.push_back(std::move(rule.value()));
    }
    return rules;
}

} // namespace clash::config::detail
