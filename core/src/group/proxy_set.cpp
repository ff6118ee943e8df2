#include "group/proxy_set.h"

#include "group/fallback_group.h"
#include "group/load_balance_group.h"
#include "group/url_test_group.h"
#include "outbound/direct.h"
#include "outbound/factory.h"

#include <functional>

namespace clash::group {
namespace {

using Built = Result<std::unique_ptr<ProxySet>>;

Result<std::unique_ptr<Group>> makeGroup(const config::GroupConfig& config)
{
    using R = Result<std::unique_ptr<Group>>;
    switch (config.type) {
    case config::GroupType::Select:
        return std::unique_ptr<Group>(std::make_unique<SelectGroup>(config.name));
    case config::GroupType::UrlTest:
        return std::unique_ptr<Group>(
            std::make_unique<UrlTestGroup>(config.name, config.toleranceMs));
    case config::GroupType::Fallback:
        return std::unique_ptr<Group>(std::make_unique<FallbackGroup>(config.name));
    case config::GroupType::LoadBalance:
        return std::unique_ptr<Group>(
            std::make_unique<LoadBalanceGroup>(config.name, config.strategy));
    case config::GroupType::Relay:
        break;
    }
    return R::failure("group '" + config.name + "': type relay is not supported");
}

} // namespace

Outbound* ProxySet::add(std::unique_ptr<Outbound> outbound)
{
    Outbound* raw = outbound.get();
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

Built ProxySet::build(const config::Profile& profile)
{
    auto set = std::make_unique<ProxySet>();
    set->add(std::make_unique<outbound::Direct>());
    set->add(std::make_unique<outbound::Reject>());
    for (const auto& proxy : profile.proxies) {
        if (set->find(proxy.name) || proxy.name == "GLOBAL")
            return Built::failure("duplicate proxy name '" + proxy.name + "'");
        auto node = outbound::makeOutbound(proxy);
        if (!node)
            return Built::failure(node.error());
        set->add(std::move(node.value()));
    }
    if (auto groups = set->addGroups(profile.groups); !groups)
        return Built::failure(groups.error());
    if (auto loops = set->checkForLoops(); !loops)
        return Built::failure(loops.error());
    auto global = std::make_unique<SelectGroup>("GLOBAL");
    global->setMembers(set->m_ordered);
    set->m_global = global.get();
    set->add(std::move(global));
    return set;
}

Result<bool> ProxySet::addGroups(const std::vector<config::GroupConfig>& groups)
{
    std::vector<Group*> made;
    for (const auto& config : groups) {
        if (find(config.name) || config.name == "GLOBAL")
            return Result<bool>::failure("duplicate proxy or group name '" + config.name + "'");
        auto group = makeGroup(config);
        if (!group)
            return Result<bool>::failure(group.error());
        made.push_back(group.value().get());
        add(std::move(group.value()));
    }
    // Members are resolved once every group exists: groups may name later groups.
    for (size_t i = 0; i < groups.size(); ++i) {
        std::vector<Outbound*> members;
        for (const auto& name : groups[i].proxies) {
            Outbound* member = find(name);
            if (!member)
                return Result<bool>::failure("group '" + groups[i].name + "' names unknown '" +
                                             name + "'");
            members.push_back(member);
        }
        if (members.empty())
            return Result<bool>::failure("group '" + groups[i].name + "' has no members");
        made[i]->setMembers(std::move(members));
        if (groups[i].type != config::GroupType::Select && !groups[i].url.empty())
            m_checks.push_back({made[i], groups[i].url, groups[i].intervalSeconds, groups[i].lazy});
    }
    return true;
}

Result<bool> ProxySet::checkForLoops() const
{
    enum class Mark { None, Visiting, Done };
    std::unordered_map<const Outbound*, Mark> marks;
    std::vector<std::string> path;
    std::function<bool(const Outbound*)> visit = [&](const Outbound* node) {
        if (!node->isGroup() || marks[node] == Mark::Done)
            return true;
        path.push_back(node->name());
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
