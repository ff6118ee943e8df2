/*
 * Reads the top-level settings of a profile: ports, switches, texts, logins, hosts and rule
 * providers. readGeneral runs one step after another, each taking the YAML root and writing into
 * the same Profile. A step gives up at its first failure, which readGeneral records as an error
 * before going on to the next step, so one load can report faults from several steps but at most
 * one error from each. Single bad hosts entries are milder and only cause warnings.
 */
#include "config/profile_names.h"
#include "config/rule_payload.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config::detail {

namespace {

Status readPorts(const yaml::Value* root, Profile& profile)
{
    // Pairs each key with the field it fills. The loop stops at the first bad port: with a bad
    // "redir-port", port and socksPort are already set, while tproxyPort and mixedPort keep their
    // earlier values.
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

Status readSwitches(const yaml::Value* root, Profile& profile)
{
    const auto allowLan = yaml::readBool(yaml::field(root, "allow-lan"), "allow-lan", false);
    if (!allowLan)
        return failedWith<std::monostate>(allowLan);
    const auto ipv6 = yaml::readBool(yaml::field(root, "ipv6"), "ipv6", false);
    if (!ipv6)
        return failedWith<std::monostate>(ipv6);
    // Stored only once both reads have succeeded, so a bad "ipv6" leaves allowLan untouched as
    // well. A bad mode further down comes too late to undo either.
    profile.allowLan = allowLan.value();
    profile.ipv6 = ipv6.value();

    const yaml::Value* modeNode = yaml::field(root, "mode");
    if (!yaml::isAbsent(modeNode)) {
        const auto text = yaml::text(modeNode);
        const auto mode = text ? parseMode(*text) : std::nullopt;
        if (!mode)
            return Status::failure("unknown mode " + quotedText(text.value_or("")) +
                                   " (expected rule, global or direct)" + yaml::lineOf(modeNode));
        profile.mode = *mode;
    }
    return std::monostate{};
}

Status readTexts(const yaml::Value* root, Profile& profile)
{
    const std::pair<const char*, std::string*> texts[] = {
        {"bind-address", &profile.bindAddress},
        {"log-level", &profile.logLevel},
        {"secret", &profile.secret},
        {"external-controller", &profile.externalController},
    };
    for (const auto& [key, target] : texts) {
        // The field's current value goes in as the third argument, and the field is overwritten
        // only after a successful read.
        auto value = yaml::readString(yaml::field(root, key), key, *target);
        if (!value)
            return failedWith<std::monostate>(value);
        *target = std::move(value.value());
    }
    return std::monostate{};
}

// "user:pass" entries. Errors name the entry by position and user only: the
// password must not end up in a log line.
Status readAuthentication(const yaml::Value* root, Profile& profile)
{
    auto entries = readNameList(yaml::field(root, "authentication"), "authentication");
    if (!entries)
        return failedWith<std::monostate>(entries);
    for (size_t i = 0; i < entries->size(); ++i) {
        const std::string& entry = entries.value()[i];
        // The first colon splits the entry, so a password may contain more of them: "user:a:b"
        // gives the password "a:b". "user:" is accepted with an empty password, ":pass" is refused
        // for its empty user.
        const size_t colon = entry.find(':');
        if (colon == std::string::npos || colon == 0)
            return Status::failure("authentication entry " + std::to_string(i + 1) +
                                   " must be written \"user:pass\"");
        profile.authentication.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
    }
    return std::monostate{};
}

// One entry's value: an address, a list of addresses, or a domain name to
// resolve in the entry's place.
Result<std::vector<std::string>> hostsValue(const yaml::Value* value)
{
    using R = Result<std::vector<std::string>>;
    if (const auto single = yaml::text(value)) {
        // The domain test looks at the normalized form, but the text is returned as it was
        // written.
        if (parseIpAddress(*single) || isDomainName(normalizeDomain(*single)))
            return std::vector<std::string>{*single};
        return R::failure(quotedText(*single) + " is neither an IP address nor a domain name");
    }
    auto list = readNameList(value, "the value");
    if (!list || list->empty())
        return R::failure(list ? "the list is empty" : list.error());
    // A list may hold addresses only: a single domain name or malformed address in it refuses the
    // whole value, and readHosts then drops the entry.
    for (const auto& address : list.value()) {
        if (!parseIpAddress(address))
            return R::failure(quotedText(address) + " in the list is not an IP address");
    }
    return list;
}

// A bad entry is left out: the name is then resolved by DNS as usual.
Status readHosts(const yaml::Value* root, Profile& profile)
{
    const yaml::Value* hosts = yaml::field(root, "hosts");
    if (yaml::isAbsent(hosts))
        return std::monostate{};
    if (!hosts->isMap())
        return Status::failure("hosts must be a map" + yaml::lineOf(hosts));
    for (const auto& [key, value] : hosts->entries) {
        const auto name = yaml::text(key);
        if (!name || name->empty()) {
            profile.report.warn("hosts entry left out: its key is not a name" + yaml::lineOf(key));
            continue;
        }
        auto addresses = hostsValue(value);
        if (!addresses) {
            profile.report.warn("hosts entry " + quotedText(*name) +
                                " left out: " + addresses.error() + yaml::lineOf(value));
            continue;
        }
        profile.hosts.emplace(*name, std::move(addresses.value()));
    }
    return std::monostate{};
}

} // namespace

void readGeneral(const yaml::Value* root, Profile& profile)
{
    // The braced list compiles because the five functions share one signature; a new step has to
    // take the same parameters and return a Status.
    for (auto step : {readPorts, readSwitches, readTexts, readAuthentication, readHosts}) {
        if (Status status = step(root, profile); !status)
            profile.report.error(status.error());
    }
    // Stands outside the steps, so it runs even when some of them failed. The section is kept as a
    // yaml-cpp tree and its contents are not checked at this point.
    const yaml::Value* providers = yaml::field(root, "rule-providers");
    if (providers)
        profile.ruleProviders = yaml::toYamlCpp(providers);
}

} // namespace clash::config::detail
