#pragma once

#include "config/load_report.h"
#include "config/network_config.h"
#include "config/provider_config.h"
#include "config/text_arena.h"
#include "config/yaml_tree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace clash::config {

enum class Mode { Rule, Global, Direct };

struct InboundUser
{
    std::string username;
    std::string password;
};

// One entry of "proxies". Type-specific fields stay in `options` (the node's
// own YAML map) so each outbound protocol reads and validates its own keys.
// The map is a small copy of its own: nodes outlive the profile's document.
struct ProxyConfig
{
    std::string name;
    std::string type; // lower case as written: "ss", "vmess", "trojan", "socks5", "http", ...
    std::string server;
    uint16_t port = 0;
    bool udp = false;
    std::shared_ptr<const yaml::Document> options;
    uint32_t line = 0;    // where the entry starts, for messages; 0 when unknown
    std::string provider; // the proxy provider it came from; empty for the profile's own

    // The node's map; null when it has none.
    const yaml::Value* optionsMap() const { return options ? options->root() : nullptr; }
};

enum class GroupType { Select, UrlTest, Fallback, LoadBalance, Relay };
enum class BalanceStrategy { ConsistentHashing, RoundRobin, StickySessions };

// One entry of "proxy-groups".
struct GroupConfig
{
    std::string name;
    GroupType type = GroupType::Select;
    std::vector<std::string> proxies; // members in profile order: nodes, groups, DIRECT, REJECT
    std::vector<std::string> use;     // proxy-provider names whose nodes join the members
    std::string filter;               // for nodes from providers and include-all: "`"-separated
    std::string excludeFilter;        // regular expressions over node names
    bool includeAllProxies = false;   // every node of "proxies"
    bool includeAllProviders = false; // every provider's nodes
    std::string url;                  // health-check address (url-test, fallback, load-balance)
    uint32_t intervalSeconds = 0;
    uint32_t toleranceMs = 0;
    bool lazy = true;
    BalanceStrategy strategy = BalanceStrategy::ConsistentHashing;
    bool disableUdp = false; // the group carries no UDP
    bool hidden = false;     // reported so that clients can leave it off their lists
    uint32_t line = 0;
};

// One line of "rules", split but not yet interpreted: "DOMAIN-SUFFIX,example.com,Proxy,no-resolve"
// becomes {type "DOMAIN-SUFFIX", payload "example.com", target "Proxy", params {"no-resolve"}}.
// The fields are views into the text the line was read from (the type is a
// constant name): a profile of 150,000 rules would otherwise hold four or
// five copies of every line. Whoever keeps a line keeps that text alive.
struct RuleLine
{
    std::string_view type;
    std::string_view payload; // empty for MATCH / FINAL
    std::string_view target;
    std::vector<std::string_view> params;
    std::string_view text; // the line as written, for reporting (GET /rules, logs)
};

struct Profile
{
    uint16_t port = 0;
    uint16_t socksPort = 0;
    uint16_t redirPort = 0;
    uint16_t tproxyPort = 0;
    uint16_t mixedPort = 0;
    std::vector<InboundUser> authentication;
    bool allowLan = false;
    std::string bindAddress = "*";
    Mode mode = Mode::Rule;
    std::string logLevel = "info";
    bool ipv6 = false;
    std::string secret;
    std::string externalController;
    // name (or "*.suffix"/"+.suffix" pattern) -> its addresses, or one domain name to resolve
    // instead
    std::map<std::string, std::vector<std::string>> hosts;
    std::vector<ProxyConfig> proxies;
    std::vector<GroupConfig> groups;
    std::vector<RuleLine> rules;
    std::shared_ptr<const TextArena> ruleTexts; // what `rules` views
    YAML::Node ruleProviders;                   // kept as written; not fetched by the core
    TunConfig tun;
    DnsConfig dns;
    std::vector<ProxyProviderConfig> proxyProviders;
    LoadReport report; // what reading left out, and why
    // Nodes and groups the profile defines but reading or building left out:
    // a rule naming one is kept (its connections are refused), while a rule
    // naming nothing at all is an error.
    std::vector<std::string> leftOut;
};

} // namespace clash::config
