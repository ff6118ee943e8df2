// The profile's "tun:" and "dns:" sections as providers write them: read
// tolerantly, every problem a warning that names it, the rest kept.
#include "config/profile_parser.h"

#include <gtest/gtest.h>

namespace clash::config {
namespace {

// Wraps the sections in a minimal valid profile, so only they vary. The text must be empty or end
// with a newline, or "rules:" would stick to its last line. A parse failure is recorded and an
// empty Profile returned, so the calling test runs on.
Profile load(const std::string& sections)
{
    auto profile = parseProfile("mixed-port: 7890\n" + sections + "rules:\n  - MATCH,DIRECT\n");
    EXPECT_TRUE(profile.ok()) << (profile.ok() ? "" : profile.error());
    return profile.ok() ? std::move(profile.value()) : Profile{};
}

// Looks for a fragment anywhere in a warning, so tests pin the telling part of a message and not
// its full wording.
bool warned(const Profile& profile, const std::string& fragment)
{
    for (const auto& warning : profile.report.warnings)
        if (warning.find(fragment) != std::string::npos)
            return true;
    return false;
}

TEST(TunSection, DefaultsWithoutTheSection)
{
    const auto profile = load("");
    EXPECT_FALSE(profile.tun.enable);
    EXPECT_EQ(profile.tun.inet4Address.text, "198.18.0.1/30");
    // The size is asserted, not just expected, because indexing an empty list on the next lines
    // would be undefined.
    ASSERT_EQ(profile.tun.dnsHijack.size(), 1u);
    EXPECT_EQ(profile.tun.dnsHijack[0].port, 53);
    EXPECT_FALSE(profile.tun.dnsHijack[0].address);
    EXPECT_FALSE(profile.dns.enable);
}

TEST(TunSection, ReadsEveryKey)
{
    // Several values are written loosely on purpose: "System" must come back in lower case, yes
    // must count as true, and the quoted "1500" must still be read as a number.
    const auto profile = load(R"(tun:
  enable: true
  stack: System
  device: utun-corvel
  auto-route: yes
  auto-detect-interface: false
  strict-route: true
  mtu: "1500"
  inet4-address: 172.19.0.1/30
  inet6-address: fdfe:dcba:9876::1/126
  dns-hijack: [any:53, "tcp://198.18.0.2:53", "udp://[::1]:5353"]
  route-exclude-address: [192.168.0.0/16, "fc00::/7"]
)");
    const auto& tun = profile.tun;
    EXPECT_TRUE(tun.enable);
    EXPECT_EQ(tun.stack, "system");
    EXPECT_EQ(tun.device, "utun-corvel");
    EXPECT_TRUE(tun.autoRoute);
    EXPECT_FALSE(tun.autoDetectInterface);
    EXPECT_TRUE(tun.strictRoute);
    EXPECT_EQ(tun.mtu, 1500u);
    EXPECT_EQ(tun.inet4Address.address.length, 30);
    EXPECT_EQ(tun.inet4Address.address.bytes[3], 1); // host part kept
    ASSERT_TRUE(tun.inet6Address);
    ASSERT_EQ(tun.dnsHijack.size(), 3u);
    EXPECT_EQ(tun.dnsHijack[1].network, DnsHijack::Network::Tcp);
    // The port has to be taken after the closing bracket, as the IPv6 address contains colons
    // itself.
    EXPECT_EQ(tun.dnsHijack[2].port, 5353);
    EXPECT_EQ(tun.routeExcludeAddress.size(), 2u);
    // The loose spellings above are accepted silently; a warning for one of them would fail here.
    EXPECT_TRUE(profile.report.warnings.empty());
}

TEST(TunSection, BadValuesAreWarnedAndLeftOut)
{
    struct Case
    {
        const char* yaml;
        const char* warning;
    };
    // load() also expects the parse to succeed, so each bad value may cost a warning but not the
    // profile. An mtu of 100 is a number and still refused, which means the limit lies above it.
    const Case cases[] = {
        {"tun: [1, 2]\n", "tun must be a map"},
        {"tun:\n  enable: maybe\n", "must be true or false"},
        {"tun:\n  mtu: 100\n", "mtu must be a number"},
        {"tun:\n  device: \"eth0; rm -rf /\"\n", "is not an interface name"},
        {"tun:\n  inet4-address: 10.0.0.1/31\n", "inet4-address"},
        {"tun:\n  inet6-address: 10.0.0.1/30\n", "inet6-address"},
        {"tun:\n  dns-hijack: [\"any:http\"]\n", "dns-hijack"},
        {"tun:\n  route-exclude-address: [\"not-a-range\"]\n", "route-exclude-address"},
        {"tun:\n  stack: quantum\n", "unknown stack"},
    };
    for (const auto& c : cases) {
        const auto profile = load(c.yaml);
        EXPECT_TRUE(warned(profile, c.warning)) << c.yaml;
        // Both remaining checks run for each case, though they matter most for the device and
        // address rows: no part of a refused value may reach the result.
        EXPECT_FALSE(profile.tun.device.find(';') != std::string::npos) << c.yaml;
        EXPECT_EQ(profile.tun.inet4Address.address.v6, false) << c.yaml;
    }
}

TEST(TunSection, DeviceAddressesOnlyFromTheRangesKeptForTheDevice)
{
    struct Case
    {
        const char* yaml;
        const char* inet4;   // what the device takes
        const char* inet6;   // "" when IPv6 stays off the device
        const char* warning; // names the refused value; "" when none
    };
    const Case cases[] = {
        {"inet4-address: 198.18.0.1/16", "198.18.0.1/16", "", ""},
        {"inet4-address: 172.19.0.1/30", "172.19.0.1/30", "", ""},
        {"inet6-address: fdfe:dcba:9876::1/126", "198.18.0.1/30", "fdfe:dcba:9876::1/126", ""},
        {"inet4-address: 10.9.0.1/24", "198.18.0.1/30", "", "\"10.9.0.1/24\" is outside"},
        {"inet4-address: 198.18.0.1/14", "198.18.0.1/30", "", "\"198.18.0.1/14\" is outside"},
        {"inet6-address: 2001:db8::1/1", "198.18.0.1/30", "", "\"2001:db8::1/1\" is outside"},
        {"inet6-address: fd00::1/126", "198.18.0.1/30", "", "\"fd00::1/126\" is outside"},
        {"inet4-address: [172.19.0.1/30]", "198.18.0.1/30", "", "inet4-address must be one"},
        {"inet6-address: {a: b}", "198.18.0.1/30", "", "inet6-address must be one"},
    };
    for (const auto& c : cases) {
        // The rows hold just one key; the two spaces put it under "tun:".
        const auto profile = load(std::string("tun:\n  ") + c.yaml + "\n");
        EXPECT_EQ(profile.tun.inet4Address.text, c.inet4) << c.yaml;
        EXPECT_EQ(profile.tun.inet6Address ? profile.tun.inet6Address->text : "", c.inet6)
            << c.yaml;
        // Rows without an expected warning demand that there is none at all, so an accepted
        // address cannot pass with a complaint attached.
        if (*c.warning)
            EXPECT_TRUE(warned(profile, c.warning)) << c.yaml;
        else
            EXPECT_TRUE(profile.report.warnings.empty()) << c.yaml;
    }
}

TEST(DnsSection, ReadsModeServersPolicyAndFilters)
{
    const auto profile = load(R"(dns:
  enable: true
  listen: 0.0.0.0:1053
  ipv6: false
  enhanced-mode: fake-ip
  fake-ip-range: 198.18.0.1/16
  fake-ip-filter: ["*.lan", "+.msftconnecttest.com", localhost.ptlas.com]
  default-nameserver: [223.5.5.5, "tls://dns.example"]
  nameserver:
    - 119.29.29.29
    - udp://1.1.1.1:5353
    - tcp://[2606:4700::1111]
    - tls://dns.google:853
    - https://doh.example/custom-path
    - https://1.1.1.1
    - dhcp://en0
    - "8.8.8.8#Proxy"
  fallback: [tls://1.0.0.1]
  fallback-filter:
    geoip: true
    geoip-code: cn
    ipcidr: [240.0.0.0/4]
    domain: ["+.google.com"]
  nameserver-policy:
    "+.corp.example": 10.0.0.53
    "geosite:cn": 223.5.5.5
    "www.baidu.com": [114.114.114.114, tcp://223.5.5.5]
)");
    const auto& dns = profile.dns;
    EXPECT_TRUE(dns.enable);
    EXPECT_EQ(dns.mode, DnsMode::FakeIp);
    EXPECT_EQ(dns.listen, "0.0.0.0:1053");
    EXPECT_EQ(dns.fakeIpFilter.size(), 3u);
    ASSERT_EQ(dns.defaultNameserver.size(), 1u); // a name cannot find the others
    EXPECT_TRUE(warned(profile, "default-nameserver \"tls://dns.example\""));
    ASSERT_EQ(dns.nameserver.size(), 6u);
    EXPECT_EQ(dns.nameserver[1].port, 5353);
    // The brackets belong to the URL form and are not part of the stored host.
    EXPECT_EQ(dns.nameserver[2].host, "2606:4700::1111");
    EXPECT_EQ(dns.nameserver[2].kind, NameServer::Kind::Tcp);
    EXPECT_EQ(dns.nameserver[3].kind, NameServer::Kind::Tls);
    EXPECT_EQ(dns.nameserver[4].path, "/custom-path");
    // The last https entry gives neither path nor port, so both come from the defaults; the entry
    // before it keeps its own path.
    EXPECT_EQ(dns.nameserver[5].path, "/dns-query");
    EXPECT_EQ(dns.nameserver[5].port, 443);
    EXPECT_TRUE(warned(profile, "dhcp://en0"));
    EXPECT_TRUE(warned(profile, "8.8.8.8#Proxy"));
    // Written as "cn" in the profile and stored in upper case.
    EXPECT_EQ(dns.fallbackGeoIpCode, "CN");
    EXPECT_EQ(dns.fallbackIpCidr.size(), 1u);
    // Three policies are written; the geosite one is dropped with a warning, so index 1 is the
    // third entry with its two servers.
    ASSERT_EQ(dns.nameserverPolicy.size(), 2u);
    EXPECT_EQ(dns.nameserverPolicy[1].second.size(), 2u);
    EXPECT_TRUE(warned(profile, "geosite:cn"));
}

TEST(DnsSection, EnabledWithoutUsableNameserverStaysOff)
{
    // The only server has a scheme that is not accepted, which leaves the list empty. That
    // overrides "enable: true", so enable tells whether DNS can be used and not just what was
    // written.
    const auto profile = load("dns:\n  enable: true\n  nameserver: [\"quic://dns.example\"]\n");
    EXPECT_FALSE(profile.dns.enable);
    EXPECT_TRUE(warned(profile, "no usable nameserver"));
}

TEST(DnsSection, BadRangeAndModeFallBackToDefaults)
{
    // The nameserver is valid so that the section is not switched off for lack of one and the two
    // bad values are tested alone. The /30 is a well-formed range of four addresses, yet it is
    // replaced by the default /16.
    const auto profile =
        load("dns:\n  enable: true\n  enhanced-mode: turbo\n  fake-ip-range: 198.18.0.1/30\n"
             "  nameserver: [1.1.1.1]\n");
    EXPECT_EQ(profile.dns.mode, DnsMode::Normal);
    EXPECT_EQ(profile.dns.fakeIpRange.text, "198.18.0.1/16");
    EXPECT_TRUE(warned(profile, "enhanced-mode"));
    EXPECT_TRUE(warned(profile, "fake-ip-range"));
}

} // namespace
} // namespace clash::config
