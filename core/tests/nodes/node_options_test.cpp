// How node readers take the shapes panels write their options in: which
// spellings are accepted, which are refused and with what reason. Readers
// only; the protocols themselves run against real servers elsewhere.
#include "config/profile_parser.h"
#include "outbound/factory.h"
#include "outbound/server_options.h"
#include "outbound/trojan_options.h"
#include "outbound/vmess_node.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace clash::outbound {
namespace {

// Well formed, so that a vmess or vless entry is refused for the option under test and not for its
// id.
constexpr const char* kUuid = "2f6e9a41-7c3b-4d58-a0e2-91b4c8d7f603";

// The first node of a profile holding one "proxies" entry (a flow map).
std::optional<config::ProxyConfig> nodeOf(const std::string& entry, std::string* warning = nullptr)
{
    config::Profile profile = config::readProfile("proxies:\n  - " + entry + "\n");
    if (warning && !profile.report.warnings.empty())
        *warning = profile.report.warnings.front();
    if (profile.proxies.empty())
        return std::nullopt;
    return profile.proxies.front();
}

// An entry can be refused at two points: the parser drops it with a warning, or makeOutbound
// returns an error. A case names only the expected words, so it holds wherever the refusal
// happens.
TEST(NodeOptionsTest, AcceptsOrRefusesWithTheReason)
{
    // Each prefix ends in a comma so that a case can append its own options. This one leaves out
    // the port because the port's shape is itself under test.
    const std::string ss = "name: a, type: ss, server: s.example.com, password: pw, ";
    const std::string vmess = std::string("name: a, type: vmess, server: v.example.com, port: 443, "
                                          "uuid: ") +
                              kUuid + ", ";
    const std::string trojan = "name: a, type: trojan, server: t.example.com, port: 443, ";
    struct Case
    {
        std::string entry;
        std::string refusal; // empty: accepted
    };
    // Accepted and refused shapes of an option stand side by side: a port quoted as '443' is
    // taken, while the map {n: 443} is malformed. A list as the Host header appears for both vmess
    // and trojan because the two word their refusal differently.
    const Case cases[] = {
        {"{" + ss + "port: 443, cipher: aes-128-gcm}", ""},
        {"{" + ss + "port: '443', cipher: aes-128-gcm}", ""},
        {"{" + ss + "port: {n: 443}, cipher: aes-128-gcm}", "malformed port"},
        {"{" + ss + "port: 443}", "missing 'cipher'"},
        {"{" + ss + "port: 443, cipher: {name: aes-128-gcm}}", "invalid value for 'cipher'"},
        {"{" + ss + "port: 443, cipher: aes-128-gcm, plugin: obfs, plugin-opts: [tls]}",
         "'plugin-opts' must be a map"},
        {"{" + ss + "port: 443, cipher: aes-128-gcm, tls: maybe}", "invalid value for 'tls'"},
        {"{" + ss + "port: 443, cipher: aes-128-gcm, sni: [a, b]}", "invalid value for 'sni'"},
        {"{name: a, type: vmess, server: v.example.com, port: 443}", "missing 'uuid'"},
        {"{" + vmess + "alterId: '4'}", ""},
        {"{" + vmess + "alterId: x}", "'alterId' must be a number"},
        {"{" + vmess + "network: ws, ws-opts: /path}", "'ws-opts' must be a map"},
        {"{" + vmess + "network: ws, ws-opts: {headers: {Host: [a]}}}",
         "websocket header 'Host' must be text"},
        {"{" + vmess + "network: h2, h2-opts: {host: [a, {b: c}]}}",
         "'h2-opts.host' must list names"},
        {"{" + vmess + "network: grpc}", "network 'grpc' is not supported (tcp, ws, h2)"},
        {"{" + trojan + "sni: t.example.com}", "missing 'password'"},
        {"{" + trojan + "password: ''}", "'password' is empty"},
        {"{" + trojan + "password: pw, alpn: {h2: 1}}", "'alpn' must be a list of protocol names"},
        {"{" + trojan + "password: pw, network: ws, ws-opts: {headers: {Host: [a]}}}",
         "'ws-opts.headers' must map names to texts"},
        {"{" + trojan + "password: pw, skip-cert-verify: sometimes}",
         "'skip-cert-verify' must be true or false"},
        {"{name: a, type: vless, server: l.example.com, port: 443, uuid: " + std::string(kUuid) +
             ", reality-opts: {public-key: k}}",
         "'reality-opts' (REALITY) is not supported"},
    };
    for (const auto& c : cases) {
        std::string warning;
        const auto node = nodeOf(c.entry, &warning);
        if (!node) { // refused while reading the profile
            EXPECT_NE(warning.find(c.refusal), std::string::npos) << c.entry << ": " << warning;
            // Searching for an empty text succeeds at once, so the check above would let a dropped
            // entry pass that should have been accepted. This one catches it.
            EXPECT_FALSE(c.refusal.empty()) << c.entry << ": " << warning;
            continue;
        }
        const auto made = makeOutbound(*node);
        if (c.refusal.empty()) {
            EXPECT_TRUE(made) << c.entry << ": " << (made ? "" : made.error());
            continue;
        }
        // Must stop the test here, since error() may be read only when there is no value.
        ASSERT_FALSE(made) << c.entry;
        EXPECT_NE(made.error().find(c.refusal), std::string::npos)
            << c.entry << ": " << made.error();
    }
}

// Calls readServerOptions directly, so the values it read can be compared and not just whether the
// node was accepted.
TEST(NodeOptionsTest, ReadsSharedSpellings)
{
    struct Case
    {
        std::string options;
        bool tls;
        bool skipCertVerify;
        std::string password;
        std::string serverName;
    };
    // Truth values may be quoted or written as yes, Y, ON, n or off, and the null "~" reads as
    // false. A quoted password keeps its outer spaces and a bare 443 becomes the text "443". For
    // the server name, servername wins over sni, and the server's address stands in when neither
    // is given.
    const Case cases[] = {
        {"tls: true, skip-cert-verify: 'true'", true, true, "", "h.example.com"},
        {"tls: yes, skip-cert-verify: Y", true, true, "", "h.example.com"},
        {"tls: ON, skip-cert-verify: 'False'", true, false, "", "h.example.com"},
        {"tls: n, skip-cert-verify: off", false, false, "", "h.example.com"},
        {"tls: ~, password: ' two words '", false, false, " two words ", "h.example.com"},
        {"password: 443, sni: sni.example.com", false, false, "443", "sni.example.com"},
        {"sni: a.example.com, servername: b.example.com", false, false, "", "b.example.com"},
    };
    for (const auto& c : cases) {
        const auto node =
            nodeOf("{name: a, type: socks5, server: h.example.com, port: 1080, " + c.options + "}");
        // A dropped node or a failed read ends the test at once, because the lines below
        // dereference the result.
        ASSERT_TRUE(node) << c.options;
        const auto read = readServerOptions(*node);
        ASSERT_TRUE(read) << c.options << ": " << read.error();
        EXPECT_EQ(read->tls, c.tls) << c.options;
        EXPECT_EQ(read->skipCertVerify, c.skipCertVerify) << c.options;
        EXPECT_EQ(read->password, c.password) << c.options;
        EXPECT_EQ(read->serverName, c.serverName) << c.options;
    }
}

TEST(NodeOptionsTest, NestedOptionsAndMergedKeysReachTheReaders)
{
    const auto node = nodeOf(std::string("{name: a, type: vmess, server: v.example.com, port: 443, "
                                         "uuid: ") +
                             kUuid +
                             ", alterId: 2, network: h2, h2-opts: {host: one.example.com, "
                             "path: /h2}}");
    ASSERT_TRUE(node);
    // Not const, because readVmessOptions takes it as well. The entry has no tls key, so the true
    // value checked after both readers have run can only follow from the h2 network.
    ServerOptions server = readServerOptions(*node).value();
    const auto vmess = readVmessOptions(*node, server);
    ASSERT_TRUE(vmess) << vmess.error();
    // Expected from the non-zero alterId of 2 in the entry.
    EXPECT_TRUE(vmess->legacyHeader);
    EXPECT_TRUE(server.tls); // h2 runs over TLS
    EXPECT_EQ(vmess->transport.h2.path, "/h2");
    // The host was written as a single text, not a list, and must arrive as a list of one.
    EXPECT_EQ(vmess->transport.h2.hosts, std::vector<std::string>{"one.example.com"});

    // A node copied out of a profile with anchors keeps the merged keys.
    const auto profile = config::readProfile(
        R"(x-ws: &ws {network: ws, ws-opts: {path: /w, headers: {Host: cdn.example.com}}}
proxies:
  - {<<: *ws, name: t, type: trojan, server: t.example.com, port: 443, password: pw}
)");
    // Guards the front() below, which is undefined on an empty list.
    ASSERT_EQ(profile.proxies.size(), 1u);
    const auto trojan = readTrojanOptions(profile.proxies.front());
    ASSERT_TRUE(trojan) << trojan.error();
    // Neither the network nor ws-opts stands in the node itself. Both come through the "<<" merge
    // of the x-ws anchor, so these checks fail if merged keys are lost when the node is copied.
    EXPECT_TRUE(trojan->webSocket);
    EXPECT_EQ(trojan->wsPath, "/w");
    ASSERT_EQ(trojan->wsHeaders.size(), 1u);
    EXPECT_EQ(trojan->wsHeaders.front().second, "cdn.example.com");
}

} // namespace
} // namespace clash::outbound
