/*
 * Feeds YAML profiles to parseProfile as text and to loadProfile as files, and compares the
 * resulting structure field by field. The cases cover loose spellings seen in real profiles,
 * defaults for absent keys, and entries that are dropped or kept with a warning in the report.
 * Both functions return either a profile or an error text, so each test asserts success before it
 * looks inside.
 */
#include "config/profile_parser.h"
#include "node_option.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace clash::config {
namespace {

// What a panel emits today: quoted ports, mixed case, groups of every type.
constexpr const char* kPanelProfile = R"(
port: "7890"
socks-port: 7891
mixed-port: '7892'
allow-lan: true
bind-address: "*"
mode: Rule
log-level: info
ipv6: false
secret: s3cret
external-controller: 127.0.0.1:9090
authentication:
  - "alice:pa:ss"
hosts:
  router.lan: 192.168.1.1
  "*.dev.lan": 10.0.0.5
  "+.corp.lan": "fd00::1"
proxies:
  - {name: "HK 01", type: ss, server: hk.example.com, port: "8388", cipher: aes-128-gcm, password: x, udp: true}
  - name: JP 01
    type: Trojan
    server: jp.example.com
    port: 443
    password: y
proxy-groups:
  - name: Auto
    type: url-test
    proxies: ["HK 01", "JP 01"]
    url: http://www.gstatic.com/generate_204
    interval: "300"
    tolerance: 50
    lazy: false
  - name: Balance
    type: load-balance
    strategy: round-robin
    proxies: [Auto, DIRECT]
  - name: Chain
    type: relay
    proxies: ["HK 01", "JP 01"]
  - name: Proxy
    type: select
    proxies: [Auto, Balance, Chain, "HK 01", REJECT]
    use: [provider-a]
rule-providers:
  ads: {type: http, behavior: classical, url: "http://example.com/ads.yaml", interval: 86400}
rules:
  - DOMAIN-SUFFIX,google.com,Proxy
  - RULE-SET,ads,REJECT
  - GEOIP,LAN,DIRECT,no-resolve
  - MATCH,Proxy
)";

TEST(ProfileParser, AcceptsWhatPanelsEmit)
{
    const auto profile = parseProfile(kPanelProfile);
    ASSERT_TRUE(profile) << profile.error();
    // The port is a quoted string in the profile, yet it has to arrive as a number, as do the
    // quoted mixed port, node port and interval.
    EXPECT_EQ(profile->port, 7890);
    EXPECT_EQ(profile->socksPort, 7891);
    EXPECT_EQ(profile->mixedPort, 7892);
    EXPECT_TRUE(profile->allowLan);
    EXPECT_EQ(profile->mode, Mode::Rule);
    EXPECT_EQ(profile->secret, "s3cret");
    EXPECT_EQ(profile->externalController, "127.0.0.1:9090");
    ASSERT_EQ(profile->authentication.size(), 1u);
    EXPECT_EQ(profile->authentication[0].username, "alice");
    // Only the first colon separates the name from the password: "alice:pa:ss" gives "alice" and
    // "pa:ss".
    EXPECT_EQ(profile->authentication[0].password, "pa:ss");
    // The wildcard prefix stays part of the key, and a single address still becomes a list of one.
    EXPECT_EQ(profile->hosts.at("+.corp.lan"), std::vector<std::string>{"fd00::1"});

    ASSERT_EQ(profile->proxies.size(), 2u);
    EXPECT_EQ(profile->proxies[0].port, 8388);
    EXPECT_TRUE(profile->proxies[0].udp);
    EXPECT_EQ(nodeOption(profile->proxies[0], {"cipher"}), "aes-128-gcm");
    // Written as "Trojan" in the profile; the type is stored in lower case.
    EXPECT_EQ(profile->proxies[1].type, "trojan");

    // The relay group is left out (the core does not chain nodes), and with it
    // the member of Proxy that named it. The RULE-SET line is kept but said to
    // match nothing: the core has no rule-set contents.
    ASSERT_EQ(profile->groups.size(), 3u);
    const auto& warnings = profile->report.warnings;
    ASSERT_EQ(warnings.size(), 3u);
    for (const char* expected :
         {"group \"Chain\" left out: type \"relay\"", "member \"Chain\" was left out",
          "rule \"RULE-SET,ads,REJECT\" at line 48: rule providers are "
          "expanded by the client, not loaded by the core; the line "
          "matches nothing"}) {
        EXPECT_TRUE(std::any_of(
            warnings.begin(), warnings.end(),
            [&](const std::string& w) { return w.find(expected) != std::string::npos; }))
            << expected << "\n"
            << ::testing::PrintToString(warnings);
    }
    const GroupConfig& autoGroup = profile->groups[0];
    EXPECT_EQ(autoGroup.type, GroupType::UrlTest);
    EXPECT_EQ(autoGroup.intervalSeconds, 300u);
    EXPECT_EQ(autoGroup.toleranceMs, 50u);
    EXPECT_FALSE(autoGroup.lazy);
    EXPECT_EQ(profile->groups[1].strategy, BalanceStrategy::RoundRobin);
    // The remaining members keep their order once "Chain" is gone, and the built-in REJECT counts
    // as a valid member although no node has that name.
    EXPECT_EQ(profile->groups[2].proxies,
              (std::vector<std::string>{"Auto", "Balance", "HK 01", "REJECT"}));
    EXPECT_EQ(profile->groups[2].use, std::vector<std::string>{"provider-a"});
    // This group does not set lazy, so the default of true shows here, while Auto turned it off
    // explicitly.
    EXPECT_TRUE(profile->groups[2].lazy);

    // All four rules are still there, the RULE-SET line included, so the indexes match the order
    // in the profile.
    ASSERT_EQ(profile->rules.size(), 4u);
    EXPECT_EQ(profile->rules[1].type, "RULE-SET");
    EXPECT_TRUE(profile->ruleProviders["ads"].IsMap());
}

TEST(ProfileParser, AcceptsTheOldCapitalisedKeys)
{
    // The three old section names must fill the same lists as proxies, proxy-groups and rules.
    const auto profile = parseProfile(R"(
Proxy:
  - {name: a, type: socks5, server: 127.0.0.1, port: 1080}
Proxy Group:
  - {name: G, type: select, proxies: [a]}
Rule:
  - MATCH,G
)");
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->proxies.size(), 1u);
    EXPECT_EQ(profile->groups.size(), 1u);
    EXPECT_EQ(profile->rules.size(), 1u);
}

TEST(ProfileParser, ModeIsCaseInsensitive)
{
    // The quotes around ' global ' matter: YAML strips blanks around a plain scalar but keeps them
    // inside quotes, so here the parser itself has to trim them.
    const std::pair<const char*, Mode> cases[] = {
        {"mode: rule", Mode::Rule},     {"mode: GLOBAL", Mode::Global},
        {"mode: Direct", Mode::Direct}, {"mode: ' global '", Mode::Global},
        {"port: 1", Mode::Rule}, // absent: rule
    };
    for (const auto& [text, mode] : cases) {
        const auto profile = parseProfile(text);
        ASSERT_TRUE(profile) << text << ": " << profile.error();
        EXPECT_EQ(profile->mode, mode) << text;
    }
}

TEST(ProfileParser, DefaultsForAMinimalProfile)
{
    const auto profile = parseProfile("mixed-port: 7896\n");
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->mixedPort, 7896);
    // Zero stands for a port that was not given; a key with a null value ends up the same way.
    EXPECT_EQ(profile->port, 0);
    EXPECT_EQ(profile->bindAddress, "*");
    EXPECT_EQ(profile->logLevel, "info");
    EXPECT_FALSE(profile->allowLan);
    EXPECT_TRUE(profile->proxies.empty());
    EXPECT_TRUE(profile->rules.empty());
}

TEST(ProfileParser, PortsAcceptNullAndBooleansAcceptYamlSpellings)
{
    // An empty value and "~" are both null in YAML, and "yes" is an older YAML spelling of true.
    const auto profile = parseProfile("port:\nsocks-port: ~\nallow-lan: True\nipv6: yes\n");
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->port, 0);
    EXPECT_EQ(profile->socksPort, 0);
    EXPECT_TRUE(profile->allowLan);
    EXPECT_TRUE(profile->ipv6);
}

TEST(ProfileParser, LoadsFromAFileAndReportsAMissingOne)
{
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes that run at the same time from sharing a file.
    const auto path = dir / ("clash_config_test_" + std::to_string(::getpid()) + ".yaml");
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before loadProfile opens it.
        std::ofstream(path) << "mixed-port: \"7896\"\nmode: global\n";
    }
    const auto profile = loadProfile(path);
    // Removed before the assertions, so a failure leaves no file behind, and the same path can
    // then serve as the missing file below.
    std::filesystem::remove(path);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->mixedPort, 7896);
    EXPECT_EQ(profile->mode, Mode::Global);

    const auto missing = loadProfile(path);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("does not exist"), std::string::npos) << missing.error();
    EXPECT_FALSE(loadProfile(dir)); // a folder is not a profile
}

// A list long enough to span many reads of the file: nothing lost or
// repeated where one read ends and the next begins.
TEST(ProfileParser, ReadsALargeFileWhole)
{
    const auto path = std::filesystem::temp_directory_path() /
                      ("clash_config_large_" + std::to_string(::getpid()) + ".yaml");
    // Each rule line takes 39 bytes plus the digits of its number, so 6000 of them come to about
    // 257 kB.
    constexpr size_t kRules = 6000;
    {
        // Binary mode writes the line endings exactly as given. They are CRLF, so the test also
        // shows that no carriage return sticks to a value: the last target must be "REJECT" and
        // nothing more.
        std::ofstream file(path, std::ios::binary);
        file << "mixed-port: 7890\r\nrules:\r\n";
        for (size_t i = 0; i < kRules; ++i)
            file << "  - DOMAIN-SUFFIX,site" << i << ".example,DIRECT\r\n";
        file << "  - MATCH,REJECT\r\n";
    }
    const auto profile = loadProfile(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(profile) << profile.error().substr(0, 300);
    ASSERT_EQ(profile->rules.size(), kRules + 1);
    // Every payload carries its own index, so a line lost or read twice shows up at the first
    // position where the numbers disagree, and the assertion stops there instead of reporting
    // thousands of mismatches.
    for (size_t i = 0; i < kRules; ++i)
        ASSERT_EQ(profile->rules[i].payload, "site" + std::to_string(i) + ".example");
    EXPECT_EQ(profile->rules.back().target, "REJECT");
}

} // namespace
} // namespace clash::config
