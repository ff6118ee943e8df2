#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "config/yaml_tree.h"

#include <string>
#include <vector>

// The steps of reading a profile, one per part of the document. Internal to
// the parser. Each records what it finds wrong in profile.report: errors for
// what breaks the profile as a whole, warnings naming what it left out.
namespace clash::config::detail {

template <typename T, typename U> Result<T> failedWith(const Result<U>& failed)
{
    return Result<T>::failure(failed.error());
}

void readGeneral(const yaml::Value* root, Profile& profile);
void readProxies(const yaml::Value* list, const yaml::Document& document, Profile& profile);
void readGroups(const yaml::Value* list, const yaml::Document& document, Profile& profile);
// Rule lines the core cannot evaluate are left out with a warning; only
// "rules" that is not a list is an error.
void readRules(const yaml::Value* list, Profile& profile);
// "tun:" and "dns:": tolerant, every problem a warning in profile.report.
void readTun(const yaml::Value* root, Profile& profile);
void readDns(const yaml::Value* root, Profile& profile);

// "proxy-providers": entries that cannot be used are left out with a warning.
void readProxyProviders(const yaml::Value* root, Profile& profile);

// Cross-checks once every part is read: later duplicates and members that do
// not exist are left out, loops and rules naming nothing are errors.
void checkReferences(Profile& profile);

// A list of names ("proxies", "use" of a group); `what` names the list in errors.
Result<std::vector<std::string>> readNameList(const yaml::Value* node, const std::string& what);

// A name ("name" of a node or group): a non-empty text in UTF-8.
Result<std::string> readName(const yaml::Value* map, const yaml::Document& document);

} // namespace clash::config::detail
