#pragma once

#include "config/rule_payload.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The profile's "tun:" and "dns:" sections, read but not yet running.
namespace clash::config {

// An interface address with its prefix, host bits kept: "198.18.0.1/30".
struct InterfaceAddress
{
    IpPrefix address; // full address; `length` is the prefix of its network
    std::string text;
};

// One "dns-hijack" entry: "any:53", "198.18.0.2:53", "tcp://any:53", "udp://1.1.1.1:53".
struct DnsHijack
{
    enum class Network { Any, Udp, Tcp };
    Network network = Network::Any;
    std::optional<IpPrefix> address; // nullopt: any address
    uint16_t port = 53;
    std::string text;
};

struct TunConfig
{
    bool enable = false;
    std::string stack = "lwip";
    std::string device; // empty: the core picks a free name
    bool autoRoute = true;
    bool autoDetectInterface = true;
    bool strictRoute = false;
    std::vector<DnsHijack> dnsHijack;
    uint32_t mtu = 9000;
    InterfaceAddress inet4Address;
    std::optional<InterfaceAddress> inet6Address;
    std::vector<IpPrefix> routeExcludeAddress;
    std::vector<std::string> routeExcludeText; // as written, for the helper's request
};

// A nameserver as written in "nameserver", "fallback", "default-nameserver"
// and "nameserver-policy": "1.1.1.1", "udp://h:53", "tcp://h", "tls://h:853",
// "https://h/dns-query".
struct NameServer
{
    enum class Kind { Udp, Tcp, Tls, Https };
    Kind kind = Kind::Udp;
    std::string host;
    uint16_t port = 53;
    std::string path; // https only
    std::string text;
};

enum class DnsMode { Normal, FakeIp, RedirHost };

struct DnsConfig
{
    bool enable = false;
    std::string listen; // "0.0.0.0:1053"; empty: no listener
    bool ipv6 = false;
    DnsMode mode = DnsMode::Normal;
    InterfaceAddress fakeIpRange;
    std::vector<std::string> fakeIpFilter; // "*.lan", "+.example.com", "exact.name"
    bool useHosts = true;
    std::vector<NameServer> defaultNameserver;
    std::vector<NameServer> nameserver;
    std::vector<NameServer> fallback;
    // Pattern in profile order, with the nameservers that answer names matching it.
    std::vector<std::pair<std::string, std::vector<NameServer>>> nameserverPolicy;
    // "fallback-filter": answers of "nameserver" outside these are replaced by "fallback".
    bool fallbackGeoIp = true;
    std::string fallbackGeoIpCode = "CN";
    std::vector<IpPrefix> fallbackIpCidr;
    std::vector<std::string> fallbackDomain;
};

// "198.18.0.1/30" with the host part kept; nullopt when malformed.
std::optional<InterfaceAddress> parseInterfaceAddress(std::string_view text);
// A network interface name: up to 15 letters, digits, '-', '_' or '.'.
bool isDeviceName(std::string_view name);
// One nameserver entry; the error names what cannot be used.
std::optional<NameServer> parseNameServer(std::string_view text, std::string* why);

} // namespace clash::config
