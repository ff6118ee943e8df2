#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <string>
#include <vector>
#include <yaml-cpp/yaml.h>

// The steps of parseProfile, one per part of the document. Internal to the
// parser; each returns the first problem it finds, naming the item.
namespace clash::config::detail {

template <typename T, typename U> Result<T> failedWith(const Result<U>& failed)
{
    return Result<T>::failure(failed.error());
}

Status readGeneral(const YAML::Node& root, Profile& profile);
Result<std::vector<ProxyConfig>> readProxies(const YAML::Node& list);
Result<std::vector<GroupConfig>> readGroups(const YAML::Node& list);
// Rule lines the core cannot evaluate are left out with a warning in `report`;
// only a "rules" that is not a list fails.
Result<std::vector<RuleLine>> readRules(const YAML::Node& list, LoadReport& report);

// "proxy-providers": entries that cannot be used are left out with a warning.
Status readProxyProviders(const YAML::Node& root, Profile& profile);
// A group's "filter", "exclude-filter" and "include-all*" keys.
Status readGroupProviderOptions(const YAML::Node& node, const std::string& label,
                                GroupConfig& group);

// Cross-checks once every part is read: unique names, existing members and
// targets, no group reaching itself.
Status checkReferences(const Profile& profile);

// A list of names ("proxies", "use" of a group); `what` names the list in errors.
Result<std::vector<std::string>> readNameList(const YAML::Node& node, const std::string& what);

} // namespace clash::config::detail
