/*
 * Checks how the names in a profile refer to one another, editing the profile in place and writing
 * to its report. checkReferences runs the steps in a fixed order: entries with clashing names go
 * first, the remaining groups are indexed, members that name nothing are dropped, loops are sought
 * in what is left, and rules come last. Dropped entries and members give warnings; loops and rules
 * that name nothing give errors.
 */
#include "config/profile_names.h"
#include "config/rule_line.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

#include <unordered_map>
#include <unordered_set>

namespace clash::config::detail {

namespace {

using GroupIndex = std::unordered_map<std::string_view, const GroupConfig*>;

using NameSet = std::unordered_set<std::string_view>;

// Later entries reusing a name, and entries named like a built-in policy,
// are left out; the first entry of a name stays.
template <typename Entry>
void dropClashingNames(std::vector<Entry>& entries, const char* kind, NameSet& seen,
                       LoadReport& report)
{
    std::erase_if(entries, [&](const Entry& entry) {
        const std::string label = std::string(kind) + " " + quotedText(entry.name);
        const std::string at = entry.line ? " (line " + std::to_string(entry.line) + ")" : "";
        if (isBuiltInName(entry.name)) {
            report.warn(label + at + " left out: the name is reserved for the built-in policy");
            return true;
        }
        if (!seen.insert(entry.name).second) {
            report.warn(label + at + " left out: the name is already taken");
            return true;
        }
        return false;
    });
}

// Of the built-in names only DIRECT and REJECT may be members: one called GLOBAL is dropped like a
// name that does not exist.
void checkMembers(Profile& profile, const GroupIndex& groups)
{
    NameSet nodes;
    for (const auto& proxy : profile.proxies)
        nodes.insert(proxy.name);
    const NameSet leftOut(profile.leftOut.begin(), profile.leftOut.end());
    for (auto& group : profile.groups) {
        std::erase_if(group.proxies, [&](const std::string& member) {
            if (member == kDirect || member == kReject || nodes.count(member) ||
                groups.count(member))
                return false;
            profile.report.warn(
                "group " + quotedText(group.name) + ": member " + quotedText(member) +
                (leftOut.count(member) ? " was left out" : " does not exist") + "; dropped");
            return true;
        });
    }
}

// Depth-first walk over member groups; a group met again while still on the
// path closes a loop, reported along that path. Iterative, so that a long
// chain of groups cannot exhaust the stack.
class LoopFinder
{
public:
    explicit LoopFinder(const GroupIndex& groups) : m_groups(groups) {}

    Status visit(const GroupConfig& start)
    {
        if (!enter(start))
            return Status::failure("group loop: " + describeLoop(start.name));
        while (!m_path.empty()) {
            Step& step = m_path.back();
            // All members have been followed without closing a loop, so the group is Done and
            // later visits do not walk it again. Over a whole run without loops each group is
            // expanded once.
            if (step.next == step.group->proxies.size()) {
                m_state[step.group->name] = State::Done;
                m_path.pop_back();
                continue;
            }
            // next moves on before enter may push to m_path, because a push can relocate the steps
            // and leave `step` dangling; the next round takes it afresh. Members that are not
            // groups are passed over.
            const auto member = m_groups.find(step.group->proxies[step.next++]);
            if (member != m_groups.end() && !enter(*member->second))
                return Status::failure("group loop: " + describeLoop(member->second->name));
        }
        return std::monostate{};
    }

private:
    // New must stay first: m_state creates a missing entry with the zero value, which is how an
    // unseen group reads as New.
    enum class State { New, OnPath, Done };
    struct Step
    {
        const GroupConfig* group;
        size_t next = 0;
    };

    // False when the group is already on the path, which closes a loop.
    bool enter(const GroupConfig& group)
    {
        State& state = m_state[group.name];
        if (state == State::OnPath)
            return false;
        // A Done group is not entered again but still returns true: two groups sharing a member is
        // no loop.
        if (state == State::New) {
            state = State::OnPath;
            m_path.push_back({&group});
        }
        return true;
    }

    std::string describeLoop(std::string_view closing) const
    {
        std::string text;
        bool inLoop = false;
        // Steps before the closing group led to the loop but are not part of it. With the path A,
        // B, C and C naming B again, the text runs B, C, B.
        for (const Step& step : m_path) {
            inLoop = inLoop || step.group->name == closing;
            if (inLoop)
                text += quotedText(step.group->name) + " -> ";
        }
        return text + quotedText(closing);
    }

    const GroupIndex& m_groups;
    std::unordered_map<std::string_view, State> m_state;
    std::vector<Step> m_path;
};

// Without a rule-providers map the answer is false for any name, so each RULE-SET rule is then an
// error.
bool providerExists(const YAML::Node& providers, std::string_view name)
{
    return providers.IsMap() && yaml::field(providers, name).IsDefined();
}

void checkRules(Profile& profile, const GroupIndex& groups)
{
    NameSet nodes;
    for (const auto& proxy : profile.proxies)
        nodes.insert(proxy.name);
    const NameSet leftOut(profile.leftOut.begin(), profile.leftOut.end());
    for (const auto& rule : profile.rules) {
        // GLOBAL is accepted as a target too: it is a real selector of the core.
        const bool known =
            isBuiltInName(rule.target) || nodes.count(rule.target) || groups.count(rule.target);
        // A left-out target only warns, and the rule stays in its place; removing it would let its
        // connections fall through to later rules.
        if (!known && leftOut.count(rule.target))
            profile.report.warn("rule " + quotedText(rule.text) + ": target " +
                                quotedText(rule.target) +
                                " was left out; connections it matches are refused");
        else if (!known)
            profile.report.error("rule " + quotedText(rule.text) + ": target " +
                                 quotedText(rule.target) + " does not exist");
        if (rule.type == "RULE-SET" && !providerExists(profile.ruleProviders, rule.payload))
            profile.report.error("rule " + quotedText(rule.text) + ": rule provider " +
                                 quotedText(rule.payload) + " is not defined in rule-providers");
    }
}

} // namespace

void checkReferences(Profile& profile)
{
    NameSet seen;
    dropClashingNames(profile.proxies, "proxy", seen, profile.report);
    dropClashingNames(profile.groups, "group", seen, profile.report);
    GroupIndex groups;
    // The index points into profile.groups, so it is built after the clashing entries are gone,
    // and the vector must not grow or shrink while it is in use. checkMembers changes member lists
    // but moves no group.
    for (const auto& group : profile.groups)
        groups.emplace(group.name, &group);
    checkMembers(profile, groups);
    LoopFinder loops(groups);
    for (const auto& group : profile.groups) {
        if (Status status = loops.visit(group); !status) {
            profile.report.error(status.error());
            // A failed visit leaves its path and OnPath marks behind, so the finder is not used
            // again and only the first loop is reported.
            break;
        }
    }
    checkRules(profile, groups);
}

} // namespace clash::config::detail
