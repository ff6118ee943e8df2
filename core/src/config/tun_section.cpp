/*
 * Fills profile.tun from the "tun" map of a profile. readTun stores the default address and DNS
 * hijack first and then goes through the settings one by one; a value it cannot use becomes a
 * warning in profile.report and does not stop the load. readTunAddresses must run after those
 * defaults are stored, because its fallback for the IPv4 address is simply to leave the field
 * alone. textList supplies the entries for both the excluded routes and the hijacks, and each
 * entry is then parsed and accepted or dropped by itself.
 */
#include "config/network_config.h"
#include "config/sections.h"
#include "config/text_util.h"
#include "config/yaml_fields.h"
#include "tun/device_ranges.h"

namespace clash::config {

namespace detail {
namespace {

// readTun dereferences the parsed form unchecked, so this must stay a valid address. It must also
// pass the prefix and range tests in readTunAddresses: an absent "inet4-address" is tested with
// this text, and the range warning there dereferences the value from the profile.
constexpr const char* kDefaultInet4 = "198.18.0.1/30";

// Reads a switch, warning (and keeping the default) when it is not a boolean.
bool readSwitch(const yaml::Value* map, const char* key, bool fallback, std::string_view section,
                LoadReport& report)
{
    // An absent key or a null comes back as the fallback without an error, so only a value that is
    // present and unreadable gets a warning.
    auto value = yaml::readBool(yaml::field(map, key), key, fallback);
    if (value)
        return value.value();
    report.warn(std::string(section) + ": " + value.error() + "; using " +
                (fallback ? "true" : "false"));
    return fallback;
}

std::optional<DnsHijack> parseHijack(std::string_view text)
{
    DnsHijack hijack;
    hijack.text = std::string(trim(text));
    // A view into hijack.text, which keeps the whole trimmed entry including its scheme; that
    // string must not change while rest and host are in use.
    std::string_view rest = hijack.text;
    if (rest.starts_with("tcp://")) {
        hijack.network = DnsHijack::Network::Tcp;
        rest.remove_prefix(6);
    } else if (rest.starts_with("udp://")) {
        hijack.network = DnsHijack::Network::Udp;
        rest.remove_prefix(6);
    }
    const size_t colon = rest.rfind(':');
    // Without a colon, npos makes the host all of rest, and the port stays as DnsHijack
    // initialises it.
    std::string_view host = rest.substr(0, colon);
    if (colon != std::string_view::npos) {
        const auto port = parseDecimal(rest.substr(colon + 1), 65535);
        if (!port || *port == 0)
            return std::nullopt;
        hijack.port = static_cast<uint16_t>(*port);
    }
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:53"
    // has the host "[::1]", which becomes "::1" here.
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    if (!equalsIgnoreCase(host, "any")) {
        hijack.address = parseIpAddress(host);
        if (!hijack.address)
            return std::nullopt;
    }
    return hijack;
}

std::vector<std::string> textList(const yaml::Value* node, std::string_view what,
                                  LoadReport& report)
{
    std::vector<std::string> items;
    // No warning for a missing list. The caller gets the same empty result as for "[]" and has to
    // test the node itself where the difference matters, as readTun does for "dns-hijack".
    if (yaml::isAbsent(node))
        return items;
    if (!node->isSequence()) {
        report.warn(std::string(what) + " must be a list" + yaml::lineOf(node) + "; ignored");
        return items;
    }
    for (const yaml::Value* item : node->items) {
        // An empty text is left out like a list, map or null, so the result can be shorter than
        // the list in the profile.
        if (auto value = yaml::text(item); value && !value->empty())
            items.push_back(*value);
        else
            report.warn(std::string(what) + ": an entry that is not a text is left out" +
                        yaml::lineOf(item));
    }
    return items;
}

// The device's addresses come from the subscription: only the ranges set
// aside for the device are taken (the helper refuses others as well).
void readTunAddresses(const yaml::Value* tun, TunConfig& config, LoadReport& report)
{
    // yaml::text gives nothing for a list or map, so the code below cannot tell such a value from
    // a missing key; this loop is what reports it.
    for (const char* key : {"inet4-address", "inet6-address"}) {
        const yaml::Value* node = yaml::field(tun, key);
        if (!yaml::isAbsent(node) && !yaml::text(node))
            report.warn(std::string("tun: ") + key + " must be one address with a prefix" +
                        yaml::lineOf(node) + "; ignored");
    }
    const auto inet4 = yaml::text(yaml::field(tun, "inet4-address"));
    const auto parsed4 = parseInterfaceAddress(inet4.value_or(kDefaultInet4));
    // A /24 or a /30 passes, a /31 does not. Both warning branches leave config.inet4Address
    // untouched, and it still holds the default from readTun, as the messages say.
    if (!parsed4 || parsed4->address.v6 || parsed4->address.length > 30) {
        report.warn("tun: inet4-address " + quotedText(inet4.value_or("")) +
                    " is not an IPv4 address with a prefix of /30 or shorter; using " +
                    kDefaultInet4);
    } else if (!tun::isDeviceAddress(*parsed4)) {
        report.warn("tun: inet4-address " + quotedText(*inet4) + " is outside " +
                    tun::deviceRangesText(false) + ", the ranges kept for the device; using " +
                    kDefaultInet4);
    } else {
        config.inet4Address = *parsed4;
    }
    // Unlike IPv4 there is no default to fall back on: a missing or refused value leaves
    // inet6Address as it was.
    if (const auto inet6 = yaml::text(yaml::field(tun, "inet6-address")); inet6) {
        const auto parsed6 = parseInterfaceAddress(*inet6);
        if (!parsed6 || !parsed6->address.v6)
            report.warn("tun: inet6-address " + quotedText(*inet6) +
                        " is not an IPv6 address with a prefix; IPv6 stays off the device");
        else if (!tun::isDeviceAddress(*parsed6))
            report.warn("tun: inet6-address " + quotedText(*inet6) + " is outside " +
                        tun::deviceRangesText(true) +
                        ", the range kept for the device; IPv6 stays off the device");
        else
            config.inet6Address = *parsed6;
    }
    for (const auto& text : textList(yaml::field(tun, "route-exclude-address"),
                                     "tun: route-exclude-address", report)) {
        if (auto prefix = parseIpPrefix(text)) {
            // The two lists grow together, so the same index gives a range and the text it was
            // written as.
            config.routeExcludeAddress.push_back(*prefix);
            config.routeExcludeText.push_back(text);
        } else {
            report.warn("tun: route-exclude-address " + quotedText(text) +
                        " is not an address range; left out");
        }
    }
}

} // namespace

void readTun(const yaml::Value* root, Profile& profile)
{
    const yaml::Value* tun = yaml::field(root, "tun");
    TunConfig& config = profile.tun;
    // Stored before the returns below, so a profile without a usable "tun" map still has an
    // address and a hijack entry.
    config.inet4Address = *parseInterfaceAddress(kDefaultInet4);
    config.dnsHijack.push_back(*parseHijack("any:53"));
    if (yaml::isAbsent(tun))
        return;
    auto& report = profile.report;
    if (!tun->isMap()) {
        report.warn("tun must be a map of settings" + yaml::lineOf(tun) + "; TUN mode stays off");
        return;
    }
    config.enable = readSwitch(tun, "enable", false, "tun", report);
    config.autoRoute = readSwitch(tun, "auto-route", true, "tun", report);
    config.autoDetectInterface = readSwitch(tun, "auto-detect-interface", true, "tun", report);
    config.strictRoute = readSwitch(tun, "strict-route", false, "tun", report);
    const auto stack = toLower(yaml::text(yaml::field(tun, "stack")).value_or("lwip"));
    if (stack != "lwip" && stack != "system" && stack != "gvisor" && stack != "mixed")
        report.warn("tun: unknown stack " + quotedText(stack) + "; the built-in stack is used");
    // An unknown name is stored too, in lower case; the warning does not reset it to "lwip".
    config.stack = stack;
    config.device = yaml::text(yaml::field(tun, "device")).value_or("");
    if (!config.device.empty() && !isDeviceName(config.device)) {
        report.warn("tun: device " + quotedText(config.device) +
                    " is not an interface name (up to 15 letters, digits, '-', '_' or '.'); "
                    "the core picks one");
        // An empty name is also what a missing "device" gives, so a refused name ends up the same
        // as none.
        config.device.clear();
    }
    // A missing "mtu" comes back as 9000 and passes the range test. When the test fails,
    // config.mtu is not written and keeps the value TunConfig gave it.
    auto mtu = yaml::readUnsigned(yaml::field(tun, "mtu"), "tun: mtu", 9000);
    if (mtu && mtu.value() >= 1280 && mtu.value() <= 65535)
        config.mtu = mtu.value();
    else
        report.warn("tun: mtu must be a number from 1280 to 65535; using 9000");
    readTunAddresses(tun, config, report);
    const yaml::Value* hijacks = yaml::field(tun, "dns-hijack");
    if (!yaml::isAbsent(hijacks)) {
        // A list in the profile replaces the "any:53" default instead of adding to it, so
        // "dns-hijack: []" leaves no entry, while a null keeps the default.
        config.dnsHijack.clear();
        for (const auto& text : textList(hijacks, "tun: dns-hijack", report)) {
            if (auto hijack = parseHijack(text))
                config.dnsHijack.push_back(*hijack);
            else
                report.warn("tun: dns-hijack " + quotedText(text) +
                            " is not written \"[tcp://|udp://]address:port\"; left out");
        }
    }
}

} // namespace detail
} // namespace clash::config
