/*
 * Turns a profile into the set of outbounds that connections can use. build() adds the built-ins,
 * then nodes, then groups, because groups look up their members by name among what is already
 * there; it then rejects group loops and finally adds GLOBAL. m_owned keeps the objects alive,
 * while the name map, the ordered list and the check plans hold plain pointers to them. Problems
 * with single entries become warnings in the profile's report.
 */
#include "group/proxy_set.h"

#include "config/profile_names.h"
#include "config/text_util.h"
#include "group/fallback_group.h"
#include "group/load_balance_group.h"
#include "group/url_test_group.h"
#include "outbound/direct.h"
#include "outbound/factory.h"

#include <functional>
#include <unordered_set>

namespace clash::group {
namespace {

using Built = Result<std::unique_ptr<ProxySet>>;

std::unique_ptr<Group> makeGroup(const config::GroupConfig& config)
{
    std::unique_ptr<Group> group;
    switch (config.type) {
    case config::GroupType::UrlTest:
        group = std::make_unique<UrlTestGroup>(config.name, config.toleranceMs);
        break;
    case config::GroupType::Fallback:
        group = std::make_unique<FallbackGroup>(config.name);
        break;
    case config::GroupType::LoadBalance:
        group = std::make_unique<LoadBalanceGroup>(config.name, config.strategy);
        break;
    case config::GroupType::Select:
    case config::GroupType::Relay: // left out by the reader
        group = std::make_unique<SelectGroup>(config.name);
        break;
    }
    group->setOptions({config.disableUdp, config.hidden});
    return group;
}

} // namespace

Outbound* ProxySet::add(std::unique_ptr<Outbound> outbound)
{
    Outbound* raw = outbound.get();
    // emplace keeps the first holder of a name, so the profile's entries are checked with find()
    // before they get here. The raw pointer stays valid after the move below, since only ownership
    // changes hands.
    m_byName.emplace(raw->name(), raw);
    m_ordered.push_back(raw);
    m_owned.push_back(std::move(outbound));
    return raw;
}

Outbound* ProxySet::find(std::string_view name) const
{
    const auto it = m_byName.find(std::string(name));
    return it == m_byName.end() ? nullptr : it->second;
}

Built ProxySet::build(config::Profile& profile)
{
    auto set = std::make_unique<ProxySet>();
    set->add(std::make_unique<outbound::Direct>());
    set->add(std::make_unique<outbound::Reject>());
    set->addNodes(profile);
    set->addGroups(profile);
    if (auto loops = set->checkForLoops(); !loops)
        return Built::failure(loops.error());
    auto global = std::make_unique<SelectGroup>("GLOBAL");
    // Passed before GLOBAL itself joins m_ordered, so the selector does not list itself; its first
    // member is DIRECT.
    global->setMembers(set->m_ordered);
    set->m_global = global.get();
    set->add(std::move(global));
    return set;
}

void ProxySet::addNodes(config::Profile& profile)
{
    for (const auto& proxy : profile.proxies) {
        const std::string label = "proxy " + config::quotedText(proxy.name);
        // Not put in leftOut: where an earlier outbound holds the name, groups naming it get that
        // one.
        if (find(proxy.name) || config::isBuiltInName(proxy.name)) {
            profile.report.warn(label + " left out: the name is already taken");
            continue;
        }
        auto node = outbound::makeOutbound(proxy);
        if (!node) {
            const std::string at = proxy.line ? " (line " + std::to_string(proxy.line) + ")" : "";
            profile.report.warn(label + at + " left out: " + node.error());
            profile.leftOut.push_back(proxy.name);
            continue;
        }
        add(std::move(node.value()));
    }
}

void ProxySet::addGroups(config::Profile& profile)
{
    std::vector<std::pair<Group*, const config::GroupConfig*>> made;
    for (const auto& config : profile.groups) {
        if (find(config.name) || config::isBuiltInName(config.name)) {
            profile.report.warn("group " + config::quotedText(config.name) +
                                " left out: the name is already taken");
            continue;
        }
        auto group = makeGroup(config);
        made.emplace_back(group.get(), &config);
        add(std::move(group));
    }
    // Members are resolved once every group exists: groups may name later groups.
    // A node left out was reported already; a group that gathers nodes (use,
    // include-all) would repeat that for each one, so only the others say so.
    const std::unordered_set<std::string_view> leftOut(profile.leftOut.begin(),
                                                       profile.leftOut.end());
    // The leftOut set holds views into profile.leftOut, so that vector must not grow during this
    // loop.
    for (const auto& [group, config] : made) {
        const bool gathers =
            !config->use.empty() || config->includeAllProxies || config->includeAllProviders;
        std::vector<Outbound*> members;
        for (const auto& name : config->proxies) {
            // A gathering group is silent only about names in leftOut; a misspelt name is still
            // reported.
            if (Outbound* member = find(name))
                members.push_back(member);
            else if (!gathers || !leftOut.contains(name))
                profile.report.warn("group " + config::quotedText(config->name) + ": member " +
                                    config::quotedText(name) + " was left out; dropped");
        }
        if (members.empty() && config->use.empty())
            profile.report.warn("group " + config::quotedText(config->name) +
                                " has no members left; connections through it are refused");
        group->setMembers(std::move(members));
        // Select groups keep the user's choice, so they get no check plan; nor does a group
        // without a url.
        if (config->type != config::GroupType::Select && !config->url.empty())
            m_checks.push_back({group, config->url, config->intervalSeconds, config->lazy});
    }
}

// Walks depth-first from each outbound in turn, with path holding the names from the start to the
// current group. Reaching a group still marked Visiting means it contains itself: for A with
// member B and B with member A, the text is "A -> B -> A".
Result<bool> ProxySet::checkForLoops() const
{
    enum class Mark { None, Visiting, Done };
    std::unordered_map<const Outbound*, Mark> marks;
    std::vector<std::string> path;
    std::function<bool(const Outbound*)> visit = [&](const Outbound* node) {
        // A missing mark starts as None, the first enumerator. Done groups are skipped, so one
        // shared by several groups is walked once and is not taken for a loop.
        if (!node->isGroup() || marks[node] == Mark::Done)
            return true;
        path.push_back(node->name());
        // The name was pushed first so that it closes the chain in the message; on failure nothing
        // is popped, which leaves path intact for the error text.
        if (marks[node] == Mark::Visiting)
            return false;
        marks[node] = Mark::Visiting;
        for (const Outbound* member : static_cast<const Group*>(node)->members())
            if (!visit(member))
                return false;
        marks[node] = Mark::Done;
        path.pop_back();
        return true;
    };
    for (const Outbound* node : m_ordered) {
        if (!visit(node)) {
            std::string text;
            for (const auto& name : path)
                text += (text.empty() ? "" : " -> ") + name;
            return Result<bool>::failure("group loop: " + text);
        }
    }
    return true;
}

} // namespace clash::group
