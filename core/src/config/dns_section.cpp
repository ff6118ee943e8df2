/*
 * Fills the DNS settings of a profile from the "dns" map of the YAML tree. Bad input costs a
 * warning or falls back to a default, and reading carries on past it. readDns takes the switches
 * first, then passes the same config and report to the helpers for mode, lists, policy and
 * fallback filter. Whether the module can run is settled last, because that needs the finished
 * nameserver list.
 */
#include "config/network_config.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"

namespace clash::config {

namespace detail {
namespace {

// An absent node gives an empty list without a warning. Otherwise each item is judged by itself,
// so one bad server costs only that entry and the rest keep their order.
std::vector<NameServer> serverList(const yaml::Value* node, const std::string& what,
                                   LoadReport& report, bool addressesOnly = false)
{
    std::vector<NameServer> servers;
    if (yaml::isAbsent(node))
        return servers;
    std::vector<const yaml::Value*> items;
    if (node->isSequence())
        for (const yaml::Value* item : node->items)
            items.push_back(item);
    else
        items.push_back(node); // nameserver-policy values may be one text
    for (const yaml::Value* item : items) {
        const auto text = yaml::text(item);
        // Stays as the reason when the item has no text; otherwise parseNameServer is given the
        // string to fill with its own reason.
        std::string why = "it is not a text";
        auto server = text ? parseNameServer(*text, &why) : std::nullopt;
        if (server && addressesOnly && !parseIpAddress(server->host)) {
            server.reset();
            why = "it must be an IP address (it is used to find the other nameservers)";
        }
        if (server)
            servers.push_back(std::move(*server));
        else
            report.warn("dns: " + what + " " + quotedText(text.value_or("")) + " left out: " + why +
                        yaml::lineOf(item));
    }
    return servers;
}

std::vector<std::string> patternList(const yaml::Value* node, const std::string& what,
                                     LoadReport& report)
{
    std::vector<std::string> patterns;
    if (yaml::isAbsent(node))
        return patterns;
    if (!node->isSequence()) {
        report.warn("dns: " + what + " must be a list" + yaml::lineOf(node) + "; ignored");
        return patterns;
    }
    // Items that are empty or not text are skipped without a warning; the others are stored in
    // normalized form.
    for (const yaml::Value* item : node->items)
        if (auto text = yaml::text(item); text && !text->empty())
            patterns.push_back(normalizeDomain(*text));
    return patterns;
}

void readMode(const yaml::Value* dns, DnsConfig& config, LoadReport& report)
{
    // Lower-casing first lets "Fake-IP" match. "normal" has no branch of its own: like an unknown
    // mode, it leaves config.mode at the value it had.
    const auto mode = toLower(yaml::text(yaml::field(dns, "enhanced-mode")).value_or("normal"));
    if (mode == "fake-ip")
        config.mode = DnsMode::FakeIp;
    else if (mode == "redir-host")
        config.mode = DnsMode::RedirHost;
    else if (mode != "normal")
        report.warn("dns: unknown enhanced-mode " + quotedText(mode) +
                    "; answering with real addresses");
    const auto range = yaml::text(yaml::field(dns, "fake-ip-range")).value_or("198.18.0.1/16");
    const auto parsed = parseInterfaceAddress(range);
    // parsed must be tested before it is dereferenced. A /28 leaves 4 host bits, so 16 addresses,
    // and is the smallest range accepted; a /30 or an IPv6 range is replaced by the default. The
    // test runs in each mode, not just for fake-ip.
    if (parsed && !parsed->address.v6 && parsed->address.length >= 8 &&
        parsed->address.length <= 28) {
        config.fakeIpRange = *parsed;
    } else {
        report.warn("dns: fake-ip-range " + quotedText(range) +
                    " is not an IPv4 range from /8 to /28; using 198.18.0.1/16");
        config.fakeIpRange = *parseInterfaceAddress("198.18.0.1/16");
    }
}

void readPolicy(const yaml::Value* dns, DnsConfig& config, LoadReport& report)
{
    const yaml::Value* policy = yaml::field(dns, "nameserver-policy");
    if (yaml::isAbsent(policy))
        return;
    if (!policy->isMap()) {
        report.warn("dns: nameserver-policy must be a map" + yaml::lineOf(policy) + "; ignored");
        return;
    }
    for (const auto& [key, value] : policy->entries) {
        const auto pattern = yaml::text(key);
        if (!pattern || pattern->empty())
            continue;
        // These keys name a set of domains instead of a pattern, so they must be caught before
        // normalizeDomain below would store them as if they were plain domain patterns.
        if (pattern->starts_with("geosite:") || pattern->starts_with("rule-set:")) {
            report.warn("dns: nameserver-policy " + quotedText(*pattern) +
                        " left out: only domain patterns are supported");
            continue;
        }
        auto servers = serverList(value, "nameserver-policy " + quotedText(*pattern), report);
        // A pattern whose servers were all refused adds no entry, so each policy stored here has
        // at least one server.
        if (!servers.empty())
            config.nameserverPolicy.emplace_back(normalizeDomain(*pattern), std::move(servers));
    }
}

void readFallbackFilter(const yaml::Value* dns, DnsConfig& config, LoadReport& report)
{
    const yaml::Value* filter = yaml::field(dns, "fallback-filter");
    // Without a filter map the fallback fields keep the values DnsConfig started with; the
    // defaults further down apply only to keys inside an existing map.
    if (!filter || !filter->isMap())
        return;
    // A missing key and an unreadable value both end as true.
    auto geoip = yaml::readBool(yaml::field(filter, "geoip"), "geoip", true);
    config.fallbackGeoIp = geoip ? geoip.value() : true;
    config.fallbackGeoIpCode =
        toUpper(yaml::text(yaml::field(filter, "geoip-code")).value_or("CN"));
    const yaml::Value* cidrs = yaml::field(filter, "ipcidr");
    if (cidrs && cidrs->isSequence())
        for (const yaml::Value* item : cidrs->items) {
            const auto text = yaml::text(item);
            if (auto prefix = text ? parseIpPrefix(*text) : std::nullopt)
                config.fallbackIpCidr.push_back(*prefix);
            else
                report.warn("dns: fallback-filter ipcidr " + quotedText(text.value_or("")) +
                            " is not an address range; left out");
        }
    config.fallbackDomain =
        patternList(yaml::field(filter, "domain"), "fallback-filter domain", report);
}

} // namespace

void readDns(const yaml::Value* root, Profile& profile)
{
    DnsConfig& config = profile.dns;
    // Set ahead of the early returns, so a profile without a usable "dns" map still carries a
    // range. readMode sets it again when there is a map.
    config.fakeIpRange = *parseInterfaceAddress("198.18.0.1/16");
    const yaml::Value* dns = yaml::field(root, "dns");
    if (yaml::isAbsent(dns))
        return;
    auto& report = profile.report;
    if (!dns->isMap()) {
        report.warn("dns must be a map of settings" + yaml::lineOf(dns) +
                    "; the DNS module stays off");
        return;
    }
    auto enable = yaml::readBool(yaml::field(dns, "enable"), "dns: enable", false);
    config.enable = enable && enable.value();
    auto ipv6 = yaml::readBool(yaml::field(dns, "ipv6"), "dns: ipv6", false);
    config.ipv6 = ipv6 && ipv6.value();
    auto useHosts = yaml::readBool(yaml::field(dns, "use-hosts"), "dns: use-hosts", true);
    // Falls the other way from enable and ipv6: when the read fails, !useHosts is true and the
    // switch stays on, without value() being called.
    config.useHosts = !useHosts || useHosts.value();
    config.listen = yaml::text(yaml::field(dns, "listen")).value_or("");
    readMode(dns, config, report);
    config.fakeIpFilter = patternList(yaml::field(dns, "fake-ip-filter"), "fake-ip-filter", report);
    config.defaultNameserver =
        serverList(yaml::field(dns, "default-nameserver"), "default-nameserver", report, true);
    config.nameserver = serverList(yaml::field(dns, "nameserver"), "nameserver", report);
    config.fallback = serverList(yaml::field(dns, "fallback"), "fallback", report);
    readPolicy(dns, config, report);
    readFallbackFilter(dns, config, report);
    // Must follow the nameserver read: serverList has dropped the bad entries by then, so a list
    // of nothing but unusable servers counts as empty too. Servers under "fallback" do not make up
    // for it.
    if (config.enable && config.nameserver.empty()) {
        report.warn("dns: no usable nameserver; the DNS module stays off");
        config.enable = false;
    }
}

} // namespace detail
} // namespace clash::config
