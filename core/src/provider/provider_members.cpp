/*
 * Merges provider nodes into a profile in two passes. appendNodes first adds the nodes to the
 * profile's proxies and records which names each provider got in; fillGroup then uses that record
 * to extend each group that gathers members. The order matters, because groups must list only
 * names that really entered the profile.
 */
#include "provider/provider_members.h"

#include "config/profile_names.h"
#include "config/text_util.h"
#include "provider/name_filter.h"

#include <unordered_map>
#include <unordered_set>

namespace clash::provider {
namespace {

// Member names a group gathers, in order, each once.
class MemberList
{
public:
    // Explicit names stay as given, in their order; only names added later are checked against
    // those seen. m_names must be declared before m_seen, which is built from it.
    explicit MemberList(std::vector<std::string> explicitMembers)
        : m_names(std::move(explicitMembers)), m_seen(m_names.begin(), m_names.end())
    {}

    void add(const std::string& name)
    {
        if (m_seen.insert(name).second)
            m_names.push_back(name);
    }
    std::vector<std::string> take() { return std::move(m_names); }

private:
    std::vector<std::string> m_names;
    std::unordered_set<std::string> m_seen;
};

// Appends every provider's nodes to the profile's proxies; a node whose name
// is taken already is left out. Answers the names each provider got in.
std::unordered_map<std::string, std::vector<std::string>> appendNodes(config::Profile& profile,
                                                                      const Providers& providers)
{
    std::unordered_set<std::string> taken;
    for (const auto& proxy : profile.proxies)
        taken.insert(proxy.name);
    // Groups and nodes share one set of names, so a node cannot take a group's name either.
    for (const auto& group : profile.groups)
        taken.insert(group.name);
    std::unordered_map<std::string, std::vector<std::string>> byProvider;
    for (const auto& provider : providers) {
        const std::string& name = provider->config().name;
        // Creates the entry even if no node gets in, so fillGroup can tell a provider without
        // nodes from one that does not exist.
        auto& names = byProvider[name];
        for (auto& node : provider->snapshot().nodes) {
            // The first provider in the list to bring a name keeps it; a later node of that name
            // is left out with a warning.
            if (config::isBuiltInName(node.name) || !taken.insert(node.name).second) {
                profile.report.warn("proxy provider " + config::quotedText(name) + ": node " +
                                    config::quotedText(node.name) +
                                    " left out: the name is already used in the profile");
                continue;
            }
            names.push_back(node.name);
            profile.proxies.push_back(std::move(node));
        }
    }
    return byProvider;
}

void fillGroup(config::GroupConfig& group, const std::vector<std::string>& ownNodes,
               const std::unordered_map<std::string, std::vector<std::string>>& byProvider,
               const Providers& providers, config::LoadReport& report)
{
    const std::string label = "group " + config::quotedText(group.name);
    // The filter applies to gathered names only. If it does not compile, the group keeps its
    // explicit members and gathers nothing.
    auto filter = NameFilter::make(group.filter, group.excludeFilter);
    if (!filter)
        report.warn(label + ": " + filter.error() +
                    "; it takes no nodes from providers or include-all");
    MemberList members(std::move(group.proxies));
    auto take = [&](const std::vector<std::string>& names) {
        for (const auto& name : names) {
            if (filter && filter->accepts(name))
                members.add(name);
        }
    };
    if (group.includeAllProxies)
        take(ownNodes);
    // Providers named in "use" come first. With "use" holding b and include-all over a and b, the
    // list is b, a, b; the second b adds nothing, as MemberList drops repeats.
    std::vector<std::string> used = group.use;
    if (group.includeAllProviders) {
        for (const auto& provider : providers)
            used.push_back(provider->config().name);
    }
    for (const auto& name : used) {
        const auto nodes = byProvider.find(name);
        if (nodes == byProvider.end()) {
            report.warn(label + ": proxy provider " + config::quotedText(name) + " does not exist");
            continue;
        }
        take(nodes->second);
    }
    group.proxies = members.take();
}

} // namespace

void addProviderNodes(config::Profile& profile, const Providers& providers)
{
    // Copied before appendNodes runs, as the profile's proxies hold provider nodes too afterwards,
    // and includeAllProxies must gather only the profile's own.
    std::vector<std::string> ownNodes;
    ownNodes.reserve(profile.proxies.size());
    for (const auto& proxy : profile.proxies)
        ownNodes.push_back(proxy.name);
    const auto byProvider = appendNodes(profile, providers);
    for (auto& group : profile.groups) {
        const bool gathers =
            !group.use.empty() || group.includeAllProxies || group.includeAllProviders;
        if (gathers)
            fillGroup(group, ownNodes, byProvider, providers, profile.report);
    }
}

} // namespace clash::provider
