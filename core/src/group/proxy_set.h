#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "group/group.h"
#include "group/select_group.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace clash::group {

// Where a group's members are tested, and how often.
struct HealthCheckPlan
{
    Group* group = nullptr;
    std::string url;
    uint32_t intervalSeconds = 0;
    bool lazy = true;
};

// Every outbound of a profile: the built-ins DIRECT and REJECT, the nodes,
// the groups and the GLOBAL selector over all of them, in that order.
class ProxySet
{
public:
    // Nodes the core cannot run are left out, and so are group members left
    // out or missing; each is reported in profile.report and named in
    // profile.leftOut. Fails only on a group loop.
    static Result<std::unique_ptr<ProxySet>> build(config::Profile& profile);

    Outbound* find(std::string_view name) const;
    const std::vector<Outbound*>& ordered() const { return m_ordered; }
    SelectGroup& global() const { return *m_global; }
    const std::vector<HealthCheckPlan>& healthChecks() const { return m_checks; }

private:
    Outbound* add(std::unique_ptr<Outbound> outbound);
    void addNodes(config::Profile& profile);
    void addGroups(config::Profile& profile);
    Result<bool> checkForLoops() const;

    std::vector<std::unique_ptr<Outbound>> m_owned;
    std::unordered_map<std::string, Outbound*> m_byName;
    std::vector<Outbound*> m_ordered;
    std::vector<HealthCheckPlan> m_checks;
    SelectGroup* m_global = nullptr;
};

} // namespace clash::group
