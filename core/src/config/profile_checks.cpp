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

Status checkNames(const Profile& profile)
{
    std::unordered_set<std::string_view> seen;
    auto claim = [&seen](const std::string& name, const char* kind) -> Status {
        if (isBuiltInName(name))
            return Status::failure(std::string(kind) + " name " + quoted(name) +
                                   " is reserved for the built-in policy");
        if (!seen.insert(name).second)
            return Status::failure("duplicate name " + quoted(name) + " (" + kind + ")");
        return std::monostate{};
    };
    for (const auto& proxy : profile.proxies) {
        if (Status status = claim(proxy.name, "proxy"); !status)
            return status;
    }
    for (const auto& group : profile.groups) {
        if (Status status = claim(group.name, "group"); !status)
            return status;
    }
    return std::monostate{};
}

Status checkMembers(const Profile& profile, const GroupIndex& groups)
{
    std::unordered_set<std::string_view> nodes;
    for (const auto& proxy : profile.proxies)
        nodes.insert(proxy.name);
    for (const auto& group : profile.groups) {
        for (const auto& member : group.proxies) {
            const bool known = member == kDirect || member == kReject || nodes.count(member) ||
                               groups.count(member);
            if (!known)
                return Status::failure("group " + quoted(group.name) + ": member " +
                                       quoted(member) + " does not exist");
        }
    }
    return std::monostate{};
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
            if (step.next == step.group->proxies.size()) {
                m_state[step.group->name] = State::Done;
                m_path.pop_back();
                continue;
            }
            const auto member = m_groups.find(step.group->proxies[step.next++]);
            if (member != m_groups.end() && !enter(*member->second))
                return Status::failure("group loop: " + describeLoop(member->second->name));
        }
        return std::monostate{};
    }

private:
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
        for (const Step& step : m_path) {
            inLoop = inLoop || step.group->name == closing;
            if (inLoop)
                text += quoted(step.group->name) + " -> ";
        }
        return text + quoted(closing);
    }

    const GroupIndex& m_groups;
    std::unordered_map<std::string_view, State> m_state;
    std::vector<Step> m_path;
};

bool providerExists(const YAML::Node& providers, const std::string& name)
{
    return providers.IsMap() && yaml::field(providers, name).IsDefined();
}

Status checkRules(const Profile& profile, const GroupIndex& groups)
{
    std::unordered_set<std::string_view> nodes;
    for (const auto& proxy : profile.proxies)
        nodes.insert(proxy.name);
    for (const auto& rule : profile.rules) {
        // GLOBAL is accepted as a target too: it is a real selector of the core.
        const bool known =
            isBuiltInName(rule.target) || nodes.count(rule.target) || groups.count(rule.target);
        if (!known)
            return Status::failure("rule " + quoted(rule.text) + ": target " + quoted(rule.target) +
                                   " does not exist");
        if (rule.type == "RULE-SET" && !providerExists(profile.ruleProviders, rule.payload))
            return Status::failure("rule " + quoted(rule.text) + ": rule provider " +
                                   quoted(rule.payload) + " is not defined in rule-providers");
    }
    return std::monostate{};
}

} // namespace

Status checkReferences(const Profile& profile)
{
    if (Status status = checkNames(profile); !status)
        return status;
    GroupIndex groups;
    for (const auto& group : profile.groups)
        groups.emplace(group.name, &group);
    if (Status status = checkMembers(profile, groups); !status)
        return status;
    LoopFinder loops(groups);
    for (const auto& group : profile.groups) {
        if (Status status = loops.visit(group); !status)
            return status;
    }
    return checkRules(profile, groups);
}

} // namespace clash::config::detail
