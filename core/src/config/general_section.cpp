#include "config/profile_names.h"
#include "config/rule_payload.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

Status readPorts(const YAML::Node& root, Profile& profile)
{
    const std::pair<const char*, uint16_t*> ports[] = {
        {"port", &profile.port},
        {"socks-port", &profile.socksPort},
        {"redir-port", &profile.redirPort},
        {"tproxy-port", &profile.tproxyPort},
        {"mixed-port", &profile.mixedPort},
    };
    for (const auto& [key, target] : ports) {
        const auto port = yaml::readPort(yaml::field(root, key), key);
        if (!port)
            return failedWith<std::monostate>(port);
        *target = port.value();
    }
    return std::monostate{};
}

Status readSwitches(const YAML::Node& root, Profile& profile)
{
    const auto allowLan = yaml::readBool(yaml::field(root, "allow-lan"), "allow-lan", false);
    if (!allowLan)
        return failedWith<std::monostate>(allowLan);
    const auto ipv6 = yaml::readBool(yaml::field(root, "ipv6"), "ipv6", false);
    if (!ipv6)
        return failedWith<std::monostate>(ipv6);
    profile.allowLan = allowLan.value();
    profile.ipv6 = ipv6.value();

    const YAML::Node modeNode = yaml::field(root, "mode");
    if (!yaml::isAbsent(modeNode)) {
        const auto text = yaml::text(modeNode);
        const auto mode = text ? parseMode(*text) : std::nullopt;
        if (!mode)
            return Status::failure("unknown mode " + quoted(text.value_or("")) +
                                   " (expected rule, global or direct)" + yaml::lineOf(modeNode));
        profile.mode = *mode;
    }
    return std::monostate{};
}

Status readTexts(const YAML::Node& root, Profile& profile)
{
    const std::pair<const char*, std::string*> texts[] = {
        {"bind-address", &profile.bindAddress},
        {"log-level", &profile.logLevel},
        {"secret", &profile.secret},
        {"external-controller", &profile.externalController},
    };
    for (const auto& [key, target] : texts) {
        auto value = yaml::readString(yaml::field(root, key), key, *target);
        if (!value)
            return failedWith<std::monostate>(value);
        *target = std::move(value.value());
    }
    return std::monostate{};
}

// "user:pass" entries. Errors name the entry by position and user only: the
// password must not end up in a log line.
Status readAuthentication(const YAML::Node& root, Profile& profile)
{
    auto entries = readNameList(yaml::field(root, "authentication"), "authentication");
    if (!entries)
        return failedWith<std::monostate>(entries);
    for (size_t i = 0; i < entries->size(); ++i) {
        const std::string& entry = entries.value()[i];
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon == 0)
            return Status::failure("authentication entry " + std::to_string(i + 1) +
                                   " must be written \"user:pass\"");
        profile.authentication.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
    }
    return std::monostate{};
}

Status readHosts(const YAML::Node& root, Profile& profile)
{
    const YAML::Node hosts = yaml::field(root, "hosts");
    if (yaml::isAbsent(hosts))
        return std::monostate{};
    if (!hosts.IsMap())
        return Status::failure("hosts must be a map" + yaml::lineOf(hosts));
    for (auto it = hosts.begin(); it != hosts.end(); ++it) {
        const auto name = yaml::text(it->first);
        const auto address = yaml::text(it->second);
        if (!name || name->empty())
            return Status::failure("hosts holds a key that is not a name" +
                                   yaml::lineOf(it->first));
        if (!address || !parseIpAddress(*address))
            return Status::failure("hosts entry " + quoted(*name) + ": " +
                                   quoted(address.value_or("a list or map")) +
                                   " is not an IP address" + yaml::lineOf(it->second));
        profile.hosts.emplace(*name, *address);
    }
    return std::monostate{};
}

} // namespace

Status readGeneral(const YAML::Node& root, Profile& profile)
{
    for (auto step : {readPorts, readSwitches, readTexts, readAuthentication, readHosts}) {
        if (Status status = step(root, profile); !status)
            return status;
    }
    const YAML::Node providers = yaml::field(root, "rule-providers");
    if (providers.IsDefined())
        profile.ruleProviders = providers;
    return std::monostate{};
}

} // namespace clash::config::detail
