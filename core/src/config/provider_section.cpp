/*
 * Reads the "proxy-providers" map into profile.proxyProviders in the order written. For each entry
 * readProvider returns either a complete provider or one reason, and readProxyProviders turns that
 * reason into a warning, so a broken provider is left out while the others still load. A health
 * check is read as part of its provider, so a bad one leaves out the whole provider.
 */
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

#include <cstdio>
#include <set>

namespace clash::config::detail {

namespace {

// Where a download without "path" is kept: named by a hash of its address,
// so that the same subscription finds its cache again.
std::string defaultPath(const std::string& url)
{
    // Both numbers decide the file names, so changing either would leave existing downloads under
    // names no longer looked for. The product wraps at 64 bits, which is defined for unsigned
    // types.
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const unsigned char c : url)
        hash = (hash ^ c) * 1099511628211ull;
    // Room for 16 hexadecimal digits, padded with zeros, and the terminating null.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(hash));
    return std::string("proxy-providers/") + name + ".yaml";
}

// The first failure among several reads, if any.
template <typename... Results> std::optional<std::string> firstProblem(const Results&... results)
{
    // The list keeps the order of the arguments, so the problem returned is that of the first
    // failed one. The pointers reach into the caller's results, which outlive the loop.
    for (const std::string* error : {(results ? nullptr : &results.error())...}) {
        if (error)
            return *error;
    }
    return std::nullopt;
}

Status readHealthCheck(const yaml::Value* node, ProviderHealthCheck& out)
{
    // Without the section `out` keeps its defaults, which leave the test disabled.
    if (yaml::isAbsent(node))
        return std::monostate{};
    if (!node->isMap())
        return Status::failure("health-check must be a map" + yaml::lineOf(node));
    const auto enable = yaml::readBool(yaml::field(node, "enable"), "health-check enable", false);
    auto url = yaml::readString(yaml::field(node, "url"), "health-check url");
    const auto interval =
        yaml::readUnsigned(yaml::field(node, "interval"), "health-check interval", 0);
    const auto lazy = yaml::readBool(yaml::field(node, "lazy"), "health-check lazy", true);
    if (const auto problem = firstProblem(enable, url, interval, lazy))
        return Status::failure(*problem);
    // Filled by position, so the order must match the fields of ProviderHealthCheck. The values
    // are taken only after firstProblem has found no failure.
    out = {enable.value(), std::move(url.value()), interval.value(), lazy.value()};
    // Only an enabled check needs an address; a disabled one may lack it.
    if (out.enable && out.url.empty())
        return Status::failure("health-check needs a \"url\"" + yaml::lineOf(node));
    return std::monostate{};
}

Result<ProxyProviderConfig> readProvider(const std::string& name, const yaml::Value* node)
{
    using R = Result<ProxyProviderConfig>;
    if (!node->isMap())
        return R::failure("not a map" + yaml::lineOf(node));
    ProxyProviderConfig provider;
    provider.name = name;
    const auto type = yaml::text(yaml::field(node, "type"));
    // File is already the default kind, so only http needs setting. A missing type is refused like
    // an unknown one and is reported as empty text.
    if (type && equalsIgnoreCase(*type, "http"))
        provider.kind = ProviderKind::Http;
    else if (!type || !equalsIgnoreCase(*type, "file"))
        return R::failure("unknown type " + quotedText(type.value_or("")) +
                          " (expected http or file)" + yaml::lineOf(node));
    auto url = yaml::readString(yaml::field(node, "url"), "url");
    auto path = yaml::readString(yaml::field(node, "path"), "path");
    const auto interval = yaml::readUnsigned(yaml::field(node, "interval"), "interval", 0);
    auto filter = yaml::readString(yaml::field(node, "filter"), "filter");
    auto exclude = yaml::readString(yaml::field(node, "exclude-filter"), "exclude-filter");
    if (const auto problem = firstProblem(url, path, interval, filter, exclude))
        return R::failure(*problem);
    provider.url = std::move(url.value());
    provider.path = std::move(path.value());
    provider.intervalSeconds = interval.value();
    provider.filter = std::move(filter.value());
    provider.excludeFilter = std::move(exclude.value());
    if (Status status = readHealthCheck(yaml::field(node, "health-check"), provider.healthCheck);
        !status)
        return R::failure(status.error());

    if (provider.kind == ProviderKind::Http) {
        const std::string scheme = toLower(provider.url.substr(0, provider.url.find("://") + 3));
        if (scheme != "http://" && scheme != "https://")
            return R::failure("an http provider needs an http:// or https:// \"url\"" +
                              yaml::lineOf(node));
        // A path written in the profile wins over the hashed name.
        if (provider.path.empty())
            provider.path = defaultPath(provider.url);
    } else if (provider.path.empty()) {
        return R::failure("a file provider needs a \"path\"" + yaml::lineOf(node));
    }
    return provider;
}

void raiseShortInterval(ProxyProviderConfig& provider, LoadReport& report)
{
    constexpr uint32_t minimum = ProxyProviderConfig::kMinIntervalSeconds;
    // 0 is kept because it means no timed downloads, and file providers are not touched. For http,
    // 10 becomes 60 with a warning, while 60 itself stays.
    if (provider.kind != ProviderKind::Http || provider.intervalSeconds == 0 ||
        provider.intervalSeconds >= minimum)
        return;
    report.warn("proxy provider " + quotedText(provider.name) + ": interval " +
                std::to_string(provider.intervalSeconds) + " s raised to " +
                std::to_string(minimum) + " s");
    provider.intervalSeconds = minimum;
}

} // namespace

void readProxyProviders(const yaml::Value* root, Profile& profile)
{
    const yaml::Value* section = yaml::field(root, "proxy-providers");
    if (yaml::isAbsent(section))
        return;
    if (!section->isMap()) {
        profile.report.warn("proxy-providers" + yaml::lineOf(section) +
                            " left out: it must be a map of providers");
        return;
    }
    std::set<std::string, std::less<>> seen;
    for (const auto& [key, value] : section->entries) {
        const auto name = yaml::text(key);
        if (!name || name->empty()) {
            profile.report.warn("proxy provider" + yaml::lineOf(key) +
                                " left out: its name is not a text");
            continue;
        }
        auto provider = readProvider(*name, value);
        if (!provider) {
            profile.report.warn("proxy provider " + quotedText(*name) +
                                " left out: " + provider.error());
            continue;
        }
        // The name is taken only once its entry has been read successfully, so a broken entry does
        // not block a later good one of the same name. Of two good ones the first stays.
        if (!seen.insert(*name).second) {
            profile.report.warn("proxy provider " + quotedText(*name) + yaml::lineOf(value) +
                                " left out: the name is used twice");
            continue;
        }
        // Done after the duplicate check, so that a dropped entry gives no interval warning as
        // well.
        raiseShortInterval(provider.value(), profile.report);
        profile.proxyProviders.push_back(std::move(provider.value()));
    }
}

} // namespace clash::config::detail
