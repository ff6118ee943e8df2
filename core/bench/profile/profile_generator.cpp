/*
 * Builds YAML profile texts for the load benchmarks, and host names to look up in them. A profile
 * is joined from general settings, nodes, groups and rules, which agree only through names: the
 * groups list nodes by the names the nodes carry, and the rules target the groups Proxy and Auto.
 * Host names come from the same index-to-domain mapping as the rules. The random generator is
 * seeded afresh for each rule list, so equal arguments give equal text.
 */
#include "profile_generator.h"

#include <random>

namespace clash::bench {
namespace {

const char* const kWords[] = {"cloud", "video", "static", "api", "cdn", "img",  "news", "shop",
                              "mail",  "game",  "music",  "map", "pay", "open", "data", "live"};
const char* const kTlds[] = {"com", "net", "org", "io", "cn", "jp", "co.uk", "de"};

// The name follows from the index alone, without a random draw, so listedHost can rebuild it
// later. Index 17 gives word 17 % 16 = 1 and ending 17 / 16 = 1: video17.net.
std::string domain(int i)
{
    return std::string(kWords[i % std::size(kWords)]) + std::to_string(i) + "." +
           kTlds[(i / 16) % std::size(kTlds)];
}

// About 55 % DOMAIN-SUFFIX, 25 % DOMAIN, 5 % DOMAIN-KEYWORD, 15 % IP-CIDR.
std::string ruleLine(std::mt19937& random, int i)
{
    const char* const targets[] = {"Proxy", "DIRECT", "REJECT", "Auto"};
    const std::string target = targets[i % 4];
    const int kind = static_cast<int>(random() % 100);
    if (kind < 55)
        return "DOMAIN-SUFFIX," + domain(i) + "," + target;
    if (kind < 80)
        return "DOMAIN,www." + domain(i) + "," + target;
    if (kind < 85)
        return "DOMAIN-KEYWORD,kw" + std::to_string(i) + "x," + target;
    return "IP-CIDR," + std::to_string(11 + i % 200) + "." + std::to_string(i % 256) + "." +
           std::to_string((i / 256) % 256) + ".0/24," + target + ",no-resolve";
}

// MATCH is one of the `count` lines and has to be last, since it takes whatever reaches it; a
// count of 1 or less leaves MATCH alone.
std::string rules(int count)
{
    std::mt19937 random(42);
    std::string text = "rules:\n";
    for (int i = 0; i < count - 1; ++i)
        text += "  - " + ruleLine(random, i) + "\n";
    return text + "  - MATCH,Proxy\n";
}

std::string node(int i)
{
    const std::string name = "node-" + std::to_string(i);
    const std::string server = "s" + std::to_string(i) + ".example.net";
    switch (i % 3) {
    case 0:
        return "  - {name: " + name + ", type: ss, server: " + server +
               ", port: 8388, cipher: aes-256-gcm, password: pw" + std::to_string(i) +
               ", udp: true}\n";
    case 1:
        return "  - {name: " + name + ", type: vmess, server: " + server +
               ", port: 443, uuid: 5b2a4c1e-8f3d-4e6a-9b7c-0d1e2f3a4b5c, alterId: 0, "
               "cipher: auto, tls: true, servername: " +
               server + ", network: ws, ws-opts: {path: /ws, headers: {Host: " + server + "}}}\n";
    default:
        return "  - {name: " + name + ", type: trojan, server: " + server +
               ", port: 443, password: pw" + std::to_string(i) + ", sni: " + server +
               ", skip-cert-verify: false}\n";
    }
}

std::string groups(int nodes)
{
    std::string members;
    for (int i = 0; i < nodes; ++i)
        members += (i ? ", node-" : "node-") + std::to_string(i);
    return "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Auto, DIRECT, " + members +
           "]}\n  - {name: Auto, type: url-test, url: 'http://127.0.0.1:1/', interval: 86400, "
           "proxies: [" +
           members + "]}\n";
}

const std::string kGeneral = "mixed-port: 0\nmode: rule\nlog-level: warning\n";

} // namespace

std::string ruleListProfile(int ruleCount)
{
    std::string text = kGeneral + "proxies:\n";
    for (int i = 0; i < 3; ++i)
        text += node(i);
    return text + groups(3) + rules(ruleCount);
}

std::string panelProfile(int nodes, int ruleCount)
{
    std::string text = kGeneral + "proxies:\n";
    for (int i = 0; i < nodes; ++i)
        text += node(i);
    return text + groups(nodes) + rules(ruleCount);
}

std::string listedHost(int i)
{
    return "a.b." + domain(i);
}

std::string unlistedHost(int i)
{
    return "host" + std::to_string(i) + ".unlisted.example";
}

} // namespace clash::bench
