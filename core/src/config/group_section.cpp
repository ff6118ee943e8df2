#include "config/profile_names.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

Result<std::string> readName(const YAML::Node& node, const std::string& ordinal)
{
    const YAML::Node value = yaml::field(node, "name");
    const auto name = yaml::isAbsent(value) ? std::nullopt : yaml::text(value);
    if (!name || name->empty())
        return Result<std::string>::failure(ordinal + ": missing or empty \"name\"" +
                                            yaml::lineOf(node));
    return *name;
}

Status readKind(const YAML::Node& node, const std::string& label, GroupConfig& group)
{
    const auto typeText = yaml::text(yaml::field(node, "type"));
    const auto type = typeText ? parseGroupType(*typeText) : std::nullopt;
    if (!type)
        return Status::failure(label + ": unknown type " + quoted(typeText.value_or("")) +
                               " (expected select, url-test, fallback, load-balance or relay)" +
                               yaml::lineOf(node));
    group.type = *type;

    const YAML::Node strategyNode = yaml::field(node, "strategy");
    if (yaml::isAbsent(strategyNode))
        return std::monostate{};
    const auto strategyText = yaml::text(strategyNode);
    const auto strategy = strategyText ? parseStrategy(*strategyText) : std::nullopt;
    if (!strategy)
        return Status::failure(label + ": unknown strategy " + quoted(strategyText.value_or("")) +
                               " (expected consistent-hashing or round-robin)" +
                               yaml::lineOf(strategyNode));
    group.strategy = *strategy;
    return std::monostate{};
}

Status readMembers(const YAML::Node& node, const std::string& label, GroupConfig& group)
{
    auto proxies = readNameList(yaml::field(node, "proxies"), label + " proxies");
    if (!proxies)
        return failedWith<std::monostate>(proxies);
    auto use = readNameList(yaml::field(node, "use"), label + " use");
    if (!use)
        return failedWith<std::monostate>(use);
    group.proxies = std::move(proxies.value());
    group.use = std::move(use.value());
    if (Status status = readGroupProviderOptions(node, label, group); !status)
        return status;
    if (group.proxies.empty() && group.use.empty() && !group.includeAllProxies &&
        !group.includeAllProviders)
        return Status::failure(label +
                               " has no members (neither \"proxies\" nor \"use\" nor "
                               "\"include-all\")" +
                               yaml::lineOf(node));
    return std::monostate{};
}

Status readHealthCheck(const YAML::Node& node, const std::string& label, GroupConfig& group)
{
    auto url = yaml::readString(yaml::field(node, "url"), label + " url");
    const auto interval = yaml::readUnsigned(yaml::field(node, "interval"), label + " interval", 0);
    const auto tolerance =
        yaml::readUnsigned(yaml::field(node, "tolerance"), label + " tolerance", 0);
    const auto lazy = yaml::readBool(yaml::field(node, "lazy"), label + " lazy", true);
    for (const std::string* problem :
         {url ? nullptr : &url.error(), interval ? nullptr : &interval.error(),
          tolerance ? nullptr : &tolerance.error(), lazy ? nullptr : &lazy.error()}) {
        if (problem)
            return Status::failure(*problem);
    }
    group.url = std::move(url.value());
    group.intervalSeconds = interval.value();
    group.toleranceMs = tolerance.value();
    group.lazy = lazy.value();
    return std::monostate{};
}

Result<GroupConfig> readGroup(const YAML::Node& node, size_t position)
{
    const std::string ordinal = "proxy group " + std::to_string(position + 1);
    if (!node.IsMap())
        return Result<GroupConfig>::failure(ordinal + " is not a map" + yaml::lineOf(node));
    GroupConfig group;
    auto name = readName(node, ordinal);
    if (!name)
        return failedWith<GroupConfig>(name);
    group.name = std::move(name.value());
    const std::string label = "group " + quoted(group.name);
    for (auto step : {readKind, readMembers, readHealthCheck}) {
        if (const Status status = step(node, label, group); !status)
            return failedWith<GroupConfig>(status);
    }
    return group;
}

} // namespace

Result<std::vector<GroupConfig>> readGroups(const YAML::Node& list)
{
    std::vector<GroupConfig> groups;
    if (yaml::isAbsent(list))
        return groups;
    if (!list.IsSequence())
        return Result<std::vector<GroupConfig>>::failure("proxy-groups must be a list" +
                                                         yaml::lineOf(list));
    for (const YAML::Node& item : list) {
        auto group = readGroup(item, groups.size());
        if (!group)
            return failedWith<std::vector<GroupConfig>>(group);
        groups.push_back(std::move(group.value()));
    }
    return groups;
}

} // namespace clash::config::detail
