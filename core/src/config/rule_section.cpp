/*
 * Reads the YAML list of rules into profile.rules, parsing each text item with parseRuleLine. An
 * item that is not a text or does not parse is left out with a warning, and the others keep their
 * order.
 */
#include "config/rule_line.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

// "rule "GEOSITE,cn,DIRECT" at line 40 left out: rule type "GEOSITE" is not
// supported". The parser's reason starts with the same label; it is said once.
std::string leftOut(const std::string& label, const yaml::Value* item, const std::string& reason)
{
    std::string why = reason;
    // The label must be built just as the parser builds its own, from the quoted, trimmed text, or
    // the prefix is not found and the rule is named twice.
    if (why.rfind(label + ": ", 0) == 0)
        why.erase(0, label.size() + 2);
    return label + yaml::lineOf(item) + " left out: " + why;
}

} // namespace

void readRules(const yaml::Value* list, Profile& profile)
{
    if (yaml::isAbsent(list))
        return;
    if (!list->isSequence()) {
        profile.report.error("rules must be a list" + yaml::lineOf(list));
        return;
    }
    profile.rules.reserve(list->items.size());
    for (size_t i = 0; i < list->items.size(); ++i) {
        const yaml::Value* item = list->items[i];
        if (!item->isScalar()) {
            profile.report.warn(leftOut("rule " + std::to_string(i + 1), item, "not a text"));
            continue;
        }
        auto rule = parseRuleLine(item->scalar);
        if (!rule) {
            profile.report.warn(
                leftOut("rule " + quotedText(trim(item->scalar)), item, rule.error()));
            continue;
        }
        // The warning does not drop the rule: a RULE-SET line is still stored below and keeps its
        // place.
        if (rule->type == ruleTypeName(RuleType::RuleSet))
            profile.report.warn("rule " + quotedText(rule->text) + yaml::lineOf(item) +
                                ": rule providers are expanded by the client, not loaded by the "
                                "core; the line matches nothing");
        // The stored rule refers to the item's text instead of copying it, so that text must
        // outlive profile.rules.
        profile.rules.push_back(std::move(rule.value()));
    }
}

} // namespace clash::config::detail
