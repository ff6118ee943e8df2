/*
 * Turns the "proxy-groups" list into GroupConfig entries, in list order. readGroups hands each
 * item to readGroup, which first settles name, type and members, since a fault in one of these
 * leaves the group out with a warning. The options come afterwards, and there a fault costs only
 * the option itself. A group is added to the profile after its last option has been read, so no
 * half-read group is stored.
 */
#include "config/profile_names.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

// Settles the group's type; a type the core cannot run leaves the group out.
Status readKind(const yaml::Value* node, GroupConfig& group)
{
    const yaml::Value* typeNode = yaml::field(node, "type");
    if (yaml::isAbsent(typeNode))
        return Status::failure("missing field \"type\"" + yaml::lineOf(node));
    const auto typeText = yaml::text(typeNode);
    const auto type = typeText ? parseGroupType(*typeText) : std::nullopt;
    // Comparing an empty optional with a value gives false, so an unknown type falls through to
    // the next test. Relay needs its own test because the parser recognizes it, and it would
    // otherwise be assigned below.
    if (type == GroupType::Relay)
        return Status::failure("type \"relay\" (a chain of nodes) is not supported" +
                               yaml::lineOf(typeNode));
    if (!type)
        return Status::failure("unknown type " + quotedText(typeText.value_or("a list or map")) +
                               " (expected " + std::string(kRunnableGroupTypes) + ")" +
                               yaml::lineOf(typeNode));
    group.type = *type;
    return std::monostate{};
}

// Both lists are read before either is stored, so a fault in "use" leaves group.proxies unset too.
// Nothing here checks that a node or provider with a given name exists.
Status readMembers(const yaml::Value* node, GroupConfig& group)
{
    auto proxies = readNameList(yaml::field(node, "proxies"), "\"proxies\"");
    if (!proxies)
        return failedWith<std::monostate>(proxies);
    auto use = readNameList(yaml::field(node, "use"), "\"use\"");
    if (!use)
        return failedWith<std::monostate>(use);
    group.proxies = std::move(proxies.value());
    group.use = std::move(use.value());
    return std::monostate{};
}

// Options with a sound default: a bad value is reported and the default kept.
template <typename T>
void keep(Result<T> read, T& target, const std::string& label, Profile& profile)
{
    // On failure the target is not touched, so "the default" in the warning is whatever the
    // caller's variable held before. T is deduced from both the result and the target, so a
    // field's type must match its reader's exactly.
    if (read)
        target = std::move(read.value());
    else
        profile.report.warn(label + ": " + read.error() + "; the default is used");
}

void readStrategy(const yaml::Value* node, const std::string& label, GroupConfig& group,
                  Profile& profile)
{
    const yaml::Value* strategyNode = yaml::field(node, "strategy");
    if (yaml::isAbsent(strategyNode))
        return;
    const auto text = yaml::text(strategyNode);
    const auto strategy = text ? parseStrategy(*text) : std::nullopt;
    // An unknown strategy leaves group.strategy as it was, so the closing words of the warning
    // hold only as long as GroupConfig starts out with consistent-hashing.
    if (strategy)
        group.strategy = *strategy;
    else
        profile.report.warn(label + ": unknown strategy " +
                            quotedText(text.value_or("a list or map")) +
                            " (expected consistent-hashing, round-robin or sticky-sessions)" +
                            yaml::lineOf(strategyNode) + "; consistent-hashing is used");
}

// Which nodes of the providers (and of "proxies") the group takes.
void readProviderOptions(const yaml::Value* node, const std::string& label, GroupConfig& group,
                         Profile& profile)
{
    keep(yaml::readString(yaml::field(node, "filter"), "filter"), group.filter, label, profile);
    keep(yaml::readString(yaml::field(node, "exclude-filter"), "exclude-filter"),
         group.excludeFilter, label, profile);
    bool all = false;
    keep(yaml::readBool(yaml::field(node, "include-all"), "include-all", false), all, label,
         profile);
    keep(yaml::readBool(yaml::field(node, "include-all-proxies"), "include-all-proxies", false),
         group.includeAllProxies, label, profile);
    keep(yaml::readBool(yaml::field(node, "include-all-providers"), "include-all-providers", false),
         group.includeAllProviders, label, profile);
    // Has to come after the two single switches are read, since keep would overwrite the result.
    // With include-all true and include-all-proxies false, both fields end up true: the single
    // switch cannot take back what include-all grants.
    group.includeAllProxies = group.includeAllProxies || all;
    group.includeAllProviders = group.includeAllProviders || all;
}

// Returns nothing because no fault in here can drop the group. The options are read without regard
// to group.type, so a strategy is parsed and checked on a group of any type.
void readOptions(const yaml::Value* node, const std::string& label, GroupConfig& group,
                 Profile& profile)
{
    readStrategy(node, label, group, profile);
    keep(yaml::readString(yaml::field(node, "url"), "url"), group.url, label, profile);
    keep(yaml::readUnsigned(yaml::field(node, "interval"), "interval", 0), group.intervalSeconds,
         label, profile);
    keep(yaml::readUnsigned(yaml::field(node, "tolerance"), "tolerance", 0), group.toleranceMs,
         label, profile);
    keep(yaml::readBool(yaml::field(node, "lazy"), "lazy", true), group.lazy, label, profile);
    keep(yaml::readBool(yaml::field(node, "disable-udp"), "disable-udp", false), group.disableUdp,
         label, profile);
    keep(yaml::readBool(yaml::field(node, "hidden"), "hidden", false), group.hidden, label,
         profile);
    readProviderOptions(node, label, group, profile);
}

void readGroup(const yaml::Value* node, size_t position, const yaml::Document& document,
               Profile& profile)
{
    // Names the group in warnings until its own name is known. position counts from 0, so the
    // first item is reported as "proxy group 1".
    const std::string ordinal = "proxy group " + std::to_string(position + 1);
    if (!node->isMap()) {
        profile.report.warn(ordinal + " left out: not a map" + yaml::lineOf(node));
        return;
    }
    auto name = readName(node, document);
    if (!name) {
        profile.report.warn(ordinal + " left out: " + name.error());
        return;
    }
    GroupConfig group;
    group.name = std::move(name.value());
    group.line = node->line;
    const std::string label = "group " + quotedText(group.name);
    // Stops at the first failure, so a group with both a bad type and a bad member list is
    // reported for its type only.
    for (auto step : {readKind, readMembers}) {
        if (const Status status = step(node, group); !status) {
            profile.report.warn(label + " left out: " + status.error());
            // The two exits above have no usable name to record, so a group without one appears in
            // the warnings but not in leftOut.
            profile.leftOut.push_back(group.name);
            return;
        }
    }
    readOptions(node, label, group, profile);
    profile.groups.push_back(std::move(group));
}

} // namespace

void readGroups(const yaml::Value* list, const yaml::Document& document, Profile& profile)
{
    if (yaml::isAbsent(list))
        return;
    // A section of the wrong shape is an error, as no group can be read from it, whereas a single
    // bad group is only a warning.
    if (!list->isSequence()) {
        profile.report.error("proxy-groups must be a list" + yaml::lineOf(list));
        return;
    }
    for (size_t i = 0; i < list->items.size(); ++i)
        readGroup(list->items[i], i, document, profile);
}

} // namespace clash::config::detail
