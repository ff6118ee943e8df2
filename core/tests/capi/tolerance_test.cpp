/*
 * Checks that a profile with nodes the core cannot run still loads, with those nodes left out and
 * explained in the report. The fixture starts a real socks5 node and two local HTTP servers, and
 * profile() builds a config around one odd node. Each test loads a config with set_config and
 * parse_options, reads the report, and then sends real requests through the mixed port to see
 * where the traffic goes. Refusal matters as much as success: connections meant for a missing node
 * must not slip out by another route.
 */
#include "support/clash_library.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>

using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

// A node the core cannot run, as subscriptions carry them, and the reason
// the report must give for leaving it out.
struct OddNode
{
    const char* entry; // flow map without the name
    // Looked for as a substring of the warning, so a single telling word such as "grpc" is enough.
    const char* reason;
};

// The entries fail for different reasons: an unsupported type, cipher, plugin or network, a
// missing field, or an option the core does not take. The last two are of type socks5, the same
// type as the working node, so the type alone does not decide.
const OddNode kOddNodes[] = {
    {"type: hysteria2, server: 127.0.0.1, port: 443, password: x",
     "type \"hysteria2\" is not supported"},
    {"type: wireguard, server: 127.0.0.1, port: 51820, private-key: x",
     "type \"wireguard\" is not supported"},
    {"type: ss, server: 127.0.0.1, port: 8388, cipher: 2022-blake3-aes-128-gcm, password: x",
     "2022-blake3-aes-128-gcm"},
    {"type: ss, server: 127.0.0.1, port: 8388, cipher: aes-128-gcm, password: x, plugin: kcptun",
     "kcptun"},
    {"type: vmess, server: 127.0.0.1, port: 443, uuid: 5b2a4c1e-8f3d-4e6a-9b7c-0d1e2f3a4b5c, "
     "alterId: 0, cipher: auto, network: grpc",
     "grpc"},
    {"type: trojan, server: 127.0.0.1, port: 443, password: x, network: grpc", "grpc"},
    {"type: socks5, port: 1080", "missing field \"server\""},
    {"type: socks5, server: 127.0.0.1, port: 1080, dialer-proxy: live", "'dialer-proxy'"},
};

// One working socks5 node (microsocks), one node of each kind the core
// cannot run, a group holding both, and a group holding only the odd one.
class ToleranceTest : public ::testing::Test
{
protected:
    // m_live has to be chosen before microsocks starts and before profile() writes it into the
    // config. Waiting for the port keeps the first request from racing the startup of the node.
    void SetUp() override
    {
        ASSERT_TRUE(m_lib.loaded());
        m_lib.set_home_dir(text(m_home.path().string()));
        m_live = freePort();
        m_microsocks = std::make_unique<Process>(std::vector<std::string>{
            "microsocks", "-i", "127.0.0.1", "-p", std::to_string(m_live)});
        ASSERT_TRUE(waitForPort(m_live));
    }

    std::string profile(const std::string& odd) const
    {
        // The odd node comes first in Proxy, so the group has to move on to "live" for its current
        // choice. The DST-PORT rule stands before MATCH and sends only requests for the port of
        // m_stranded to the group that ends up empty; requests to m_origin fall to Proxy.
        return "mixed-port: " + std::to_string(m_mixed) +
               "\nproxies:\n  - {name: live, type: socks5, server: 127.0.0.1, port: " +
               std::to_string(m_live) + "}\n  - {name: odd, " + odd +
               "}\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [odd, live]}\n"
               "  - {name: Stranded, type: url-test, proxies: [odd], hidden: true}\n"
               "  - {name: Everything, type: select, include-all-proxies: true}\n"
               "rules:\n  - DST-PORT," +
               std::to_string(m_stranded.port()) + ",Stranded\n  - MATCH,Proxy\n";
    }

    std::string through(const LocalHttpServer& origin) const
    {
        return curl({"-x", "http://127.0.0.1:" + std::to_string(m_mixed)}, origin.url("/hello"))
            .output;
    }

    ClashLibrary m_lib;
    TempDir m_home;
    LocalHttpServer m_origin;
    LocalHttpServer m_stranded; // reached only through the group left empty
    uint16_t m_mixed = freePort();
    uint16_t m_live = 0;
    std::unique_ptr<Process> m_microsocks;
};

} // namespace

TEST_F(ToleranceTest, NodesItCannotRunAreLeftOutAndTheRestRoutes)
{
    // The same library instance loads every entry in turn from the same path, so each round after
    // the first also replaces the configuration of a core that is already set up.
    for (const OddNode& odd : kOddNodes) {
        SCOPED_TRACE(odd.entry);
        const auto file = m_home.write("config.yaml", profile(odd.entry));
        ASSERT_EQ(m_lib.set_config(text(file.string())), 0);
        ASSERT_EQ(m_lib.parse_options(), 0) << m_lib.get_last_report();

        const auto report = Json::parse(m_lib.get_last_report());
        EXPECT_TRUE(report["errors"].empty()) << report.dump();
        const std::vector<std::string> warnings = report["warnings"];
        // This must stop the test when it fails, because the next lines index warnings[0]. The
        // warning about the node itself is expected first, ahead of those about the groups that
        // named it.
        ASSERT_GE(warnings.size(), 3u) << report.dump();
        EXPECT_TRUE(warnings[0].starts_with("proxy \"odd\" ")) << warnings[0];
        EXPECT_NE(warnings[0].find(" left out: "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(odd.reason), std::string::npos) << warnings[0];
        EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                            "group \"Stranded\" has no members left; connections through it are "
                            "refused"),
                  warnings.end())
            << report.dump();

        const auto proxies = Json::parse(m_lib.get_proxies())["proxies"];
        EXPECT_FALSE(proxies.contains("odd"));
        EXPECT_EQ(proxies["Proxy"]["all"], Json::parse(R"(["live"])"));
        EXPECT_EQ(proxies["Proxy"]["now"], "live");
        EXPECT_EQ(proxies["Stranded"]["all"], Json::array());
        // With no member left there is no current choice, and the answer holds an empty string
        // rather than a missing key.
        EXPECT_EQ(proxies["Stranded"]["now"], "");
        EXPECT_EQ(proxies["Stranded"]["hidden"], true);
        EXPECT_EQ(proxies["Proxy"]["hidden"], false);
        // A group that gathers every node does not report each one left out again.
        EXPECT_EQ(proxies["Everything"]["all"], Json::parse(R"(["live"])"));
        EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                                [](const std::string& w) {
                                    return w.find("\"Everything\"") != std::string::npos;
                                }),
                  0)
            << report.dump();

        // This request matches MATCH,Proxy and goes through "live" to microsocks and on to the
        // origin. m_stranded is the same kind of server, so "hello" from it would show that the
        // request got through after all.
        EXPECT_EQ(through(m_origin), "hello");
        // The emptied group refuses; its traffic never leaves directly.
        EXPECT_NE(through(m_stranded), "hello");
    }
}

TEST_F(ToleranceTest, ARuleNamingALeftOutNodeRefusesInsteadOfFallingThrough)
{
    // Here the rule names the odd node directly, with no group in between, and the last rule is
    // DIRECT. Were the DST-PORT rule simply dropped, the request would fall through to DIRECT and
    // reach m_stranded.
    const auto file = m_home.write(
        "config.yaml", "mixed-port: " + std::to_string(m_mixed) +
                           "\nproxies:\n  - {name: odd, type: snell, server: 127.0.0.1, port: 1}\n"
                           "rules:\n  - DST-PORT," +
                           std::to_string(m_stranded.port()) + ",odd\n  - MATCH,DIRECT\n");
    ASSERT_EQ(m_lib.set_config(text(file.string())), 0);
    ASSERT_EQ(m_lib.parse_options(), 0) << m_lib.get_last_report();
    // The search runs on the raw JSON text, where quotes inside a string are escaped, so the
    // pattern holds a backslash before each quote.
    EXPECT_NE(std::string(m_lib.get_last_report())
                  .find("rules naming \\\"odd\\\", which was left out, refuse the connections"),
              std::string::npos)
        << m_lib.get_last_report();
    EXPECT_NE(through(m_stranded), "hello");
    // The same profile must still route everything else, which shows that the refusal above comes
    // from the rule and not from a core that is down.
    EXPECT_EQ(through(m_origin), "hello");
}
