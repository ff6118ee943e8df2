/*
 * Drives the library through its C interface the way a host program would, with text arguments in
 * and status codes, JSON texts or posted messages out. The fixture installs the message bridge,
 * sets the home folder and initialises the library; a test then writes a profile and starts it
 * with set_config followed by parse_options. A status of 0 means success, and after a refusal the
 * tests read the settings, proxies or report again to see what state is left. Delay tests answer
 * later through the inbox, matched by the port number given with the call.
 */
#include "support/clash_library.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>

using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

class InterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_lib.loaded());
        m_lib.init_native_api_bridge(m_inbox.api());
        m_lib.set_home_dir(text(m_home.path().string()));
        m_lib.clash_init(text(m_home.path().string()));
    }

    // The body follows the mixed-port line as top-level YAML and must not set that key again. Both
    // calls have to succeed, since set_config names the file and parse_options applies it.
    void start(const std::string& body)
    {
        const auto file =
            m_home.write("config.yaml", "mixed-port: " + std::to_string(m_mixed) + "\n" + body);
        ASSERT_EQ(m_lib.set_config(text(file.string())), 0);
        ASSERT_EQ(m_lib.parse_options(), 0);
    }

    ClashLibrary m_lib;
    HostInbox m_inbox;
    TempDir m_home;
    LocalHttpServer m_origin;
    uint16_t m_mixed = freePort();
};

// Nothing is expected to answer on port 1, so "up" is a node that fails and Auto's check URL fails
// too. DIRECT comes first in Proxy, which makes it the initial choice.
const char* kGroups = R"(mode: Rule
proxies:
  - {name: up, type: socks5, server: 127.0.0.1, port: 1}
proxy-groups:
  - {name: Proxy, type: select, proxies: [DIRECT, up, Auto]}
  - {name: Auto, type: url-test, proxies: [DIRECT], url: "http://127.0.0.1:1/", interval: 300}
rules:
  - MATCH,Proxy
)";

} // namespace

TEST_F(InterfaceTest, NullAndGarbageArgumentsFailWithoutHarm)
{
    EXPECT_NE(m_lib.set_home_dir(nullptr), 0);
    EXPECT_NE(m_lib.set_home_dir(text("/no/such/folder")), 0);
    EXPECT_NE(m_lib.set_config(nullptr), 0);
    EXPECT_NE(m_lib.is_config_valid(nullptr), 0);
    // 70000 is beyond the highest port, 65535. Cut to 16 bits it would become 4464 and look valid,
    // so the range has to be checked on the full number.
    EXPECT_NE(m_lib.set_ext_controller(70000), 0);
    // The texts go from broken JSON through a value that is not an object to unknown fields and
    // values out of range.
    for (const char* json : {"", "{", "[]", "{\"mode\":\"sideways\"}", "{\"port\":-1}",
                             "{\"mode\":\"rule\",\"port\":1}", "{\"unknown\":1}"})
        EXPECT_NE(m_lib.change_config_field(text(json)), 0) << json;
    EXPECT_NE(m_lib.change_config_field(nullptr), 0);
    EXPECT_NE(m_lib.change_proxy(nullptr, text("x")), 0);
    EXPECT_NE(m_lib.change_proxy(text("x"), nullptr), 0);
    m_lib.init_native_api_bridge(nullptr);
    m_lib.async_test_delay(nullptr, nullptr, 0, 0); // no bridge: nothing posted, no crash
    // The missing file has to make parse_options fail, whatever set_config said about it.
    m_lib.set_config(text((m_home.path() / "missing.yaml").string()));
    EXPECT_NE(m_lib.parse_options(), 0);
    // After all these failures the library must still give a readable answer.
    EXPECT_TRUE(Json::parse(m_lib.get_configs()).is_object());
}

TEST_F(InterfaceTest, ConfigsReportTheSettingsInOrderAndChangeLive)
{
    // Port 0 leaves the HTTP listener off, so it can be switched on live below. The mode is
    // written with a capital and must be reported in lower case.
    start(
        "port: 0\nallow-lan: false\nmode: Global\nlog-level: warning\nrules:\n  - MATCH,DIRECT\n");
    const auto configs = Json::parse(m_lib.get_configs());
    // ordered_json keeps the keys as they stand in the text; the plain json type would sort them
    // and hide a wrong order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : configs.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"port", "socks-port", "redir-port", "tproxy-port",
                                              "mixed-port", "authentication", "allow-lan",
                                              "bind-address", "mode", "log-level", "ipv6", "tun"}));
    EXPECT_EQ(configs["tun"]["enable"], false);
    EXPECT_EQ(configs["mixed-port"], m_mixed);
    EXPECT_EQ(configs["mode"], "global");
    EXPECT_EQ(configs["log-level"], "warning");
    const uint16_t http = freePort();
    EXPECT_EQ(m_lib.change_config_field(text("{\"port\":" + std::to_string(http) + "}")), 0);
    EXPECT_EQ(m_lib.change_config_field(text("{\"mode\":\"rule\"}")), 0);
    const auto changed = Json::parse(m_lib.get_configs());
    EXPECT_EQ(changed["port"], http);
    EXPECT_EQ(changed["mode"], "rule");
    // The reported port alone would not prove a listener, so a page is fetched through it.
    EXPECT_EQ(
        curl({"-x", "http://127.0.0.1:" + std::to_string(http)}, m_origin.url("/hello")).output,
        "hello");
}

TEST_F(InterfaceTest, ProxiesListBuiltInsNodesGroupsAndGlobal)
{
    start(kGroups);
    const auto proxies = Json::parse(m_lib.get_proxies())["proxies"];
    std::vector<std::string> names;
    for (const auto& [name, entry] : proxies.items())
        names.push_back(name);
    // Built-ins come first, then nodes and groups in profile order, with GLOBAL at the end.
    EXPECT_EQ(names,
              (std::vector<std::string>{"DIRECT", "REJECT", "up", "Proxy", "Auto", "GLOBAL"}));
    EXPECT_EQ(proxies["up"]["type"], "Socks5");
    EXPECT_EQ(proxies["Proxy"]["type"], "Selector");
    EXPECT_EQ(proxies["Proxy"]["now"], "DIRECT");
    EXPECT_EQ(proxies["Proxy"]["all"], Json::parse(R"(["DIRECT","up","Auto"])"));
    EXPECT_EQ(proxies["Auto"]["type"], "URLTest");
    // Five is the six names above less GLOBAL itself.
    EXPECT_EQ(proxies["GLOBAL"]["all"].size(), 5u);
    EXPECT_TRUE(proxies["DIRECT"]["history"].is_array());

    EXPECT_EQ(m_lib.change_proxy(text("Proxy"), text("up")), 0);
    EXPECT_NE(m_lib.change_proxy(text("Proxy"), text("REJECT")), 0); // not a member
    EXPECT_NE(m_lib.change_proxy(text("Auto"), text("DIRECT")), 0);  // not a selector
    EXPECT_NE(m_lib.change_proxy(text("nothing"), text("DIRECT")), 0);
    // The accepted choice is still in place after the three refused ones.
    EXPECT_EQ(Json::parse(m_lib.get_proxies())["proxies"]["Proxy"]["now"], "up");
}

TEST_F(InterfaceTest, DelayTestsPostOneAnswerEach)
{
    start(kGroups);
    // The last argument comes back as the port of the message and ties an answer to its call. One
    // call can succeed; the others fail through a dead node, an unknown name and an invalid URL.
    m_lib.async_test_delay(text("DIRECT"), text(m_origin.url("/hello")), 5000, 11);
    m_lib.async_test_delay(text("up"), text(m_origin.url("/hello")), 5000, 12); // dead node
    m_lib.async_test_delay(text("nothing"), text(m_origin.url("/hello")), 5000, 13);
    m_lib.async_test_delay(text("Proxy"), text("not a url"), 5000, 14);
    const auto messages = m_inbox.waitFor(4);
    ASSERT_EQ(messages.size(), 4u);
    // Answers may arrive in any order, so they are filed by port before being checked.
    std::map<int64_t, Json> byPort;
    for (const auto& [port, body] : messages)
        byPort[port] = Json::parse(body);
    EXPECT_EQ(byPort[11]["name"], "DIRECT");
    EXPECT_GT(byPort[11]["delay"].get<int>(), 0);
    EXPECT_EQ(byPort[12]["delay"], -1);
    EXPECT_EQ(byPort[13]["delay"], -1);
    EXPECT_EQ(byPort[14]["delay"], -1);
    const auto history = Json::parse(m_lib.get_proxies())["proxies"]["DIRECT"]["history"];
    // The Auto group's health check (a dead URL) records into DIRECT's history too.
    EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](const Json& entry) {
        return entry["delay"].get<int>() > 0;
    })) << history.dump();
}

TEST_F(InterfaceTest, TrafficCountsTheBytesOfTheLastSecond)
{
    start("rules:\n  - MATCH,DIRECT\n");
    // The download must go through the mixed port, since the meter can't count traffic that
    // bypasses the engine.
    const auto download = curl({"-x", "http://127.0.0.1:" + std::to_string(m_mixed), "-o",
                                "/dev/null", "-w", "%{size_download}"},
                               m_origin.url("/bytes/3000000"));
    ASSERT_EQ(download.output, "3000000");
    // The meter reports whole seconds; within a few of them the download shows.
    uint64_t seen = 0;
    // Adding up the samples covers a download split over two seconds, such as 2000000 and then
    // 1000000. Polling every 200 ms can read the same second several times, so the sum may exceed
    // the real size and is compared with "at least". Thirty rounds give it about 6 s.
    for (int i = 0; i < 30 && seen < 3000000; ++i) {
        const auto traffic = Json::parse(m_lib.get_traffic());
        ASSERT_TRUE(traffic["Up"].is_number());
        seen += traffic["Down"].get<uint64_t>();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_GE(seen, 3000000u);
}

TEST_F(InterfaceTest, ValidationRefusesBrokenProfilesAndReportsWhy)
{
    // The three profiles fail at different stages: the YAML never closes its bracket, a rule names
    // a target that isn't there, and two groups contain each other.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mixed-port: [\n", "YAML error at line 2"},
        {"rules:\n  - MATCH,Nowhere\n",
         "rule \"MATCH,Nowhere\": target \"Nowhere\" does not exist"},
        {"proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n"
         "  - {name: B, type: select, proxies: [A]}\n",
         "group loop: \"A\" -> \"B\" -> \"A\""},
    };
    for (const auto& [body, reason] : cases) {
        const auto file = m_home.write("broken.yaml", body);
        EXPECT_NE(m_lib.is_config_valid(text(file.string())), 0) << body;
        // The report describes the latest validation, so it is read before the next call replaces
        // it.
        const auto report = Json::parse(m_lib.get_last_report());
        ASSERT_EQ(report["errors"].size(), 1u) << report.dump();
        EXPECT_NE(report["errors"][0].get<std::string>().find(reason), std::string::npos)
            << report.dump();
    }
    EXPECT_NE(m_lib.is_config_valid(text((m_home.path() / "absent.yaml").string())), 0);
    EXPECT_NE(std::string(m_lib.get_last_report()).find("does not exist"), std::string::npos);
}

TEST_F(InterfaceTest, ValidationAcceptsWhatItCanRunAndReportsWhatItLeftOut)
{
    // Each profile has one defective part that can be dropped while the rest still runs, so the
    // defect must appear as a warning and not as an error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"proxy-groups:\n  - {name: G, type: select, proxies: [Nope]}\n",
         "group \"G\": member \"Nope\" does not exist; dropped"},
        {"proxies:\n  - {name: n, type: socks5, server: a, port: 1}\n"
         "  - {name: n, type: http, server: a, port: 1}\n",
         "proxy \"n\" (line 3) left out: the name is already taken"},
        {"proxies:\n  - {name: s, type: ss, server: a, port: 1, cipher: aes-128-gcm, "
         "password: x, plugin: kcptun}\n",
         "proxy \"s\" (line 2) left out: plugin \"kcptun\" is not supported"},
        {"proxies:\n  - {name: s, type: socks5, port: 1}\n",
         "proxy \"s\" left out: missing field \"server\" at line 2"},
    };
    for (const auto& [body, warning] : cases) {
        const auto file = m_home.write("tolerated.yaml", body);
        EXPECT_EQ(m_lib.is_config_valid(text(file.string())), 0) << body;
        const auto report = Json::parse(m_lib.get_last_report());
        EXPECT_TRUE(report["errors"].empty()) << report.dump();
        ASSERT_FALSE(report["warnings"].empty()) << body;
        // Just the first warning is compared, and by its beginning, so further warnings or added
        // detail do not matter.
        EXPECT_TRUE(report["warnings"][0].get<std::string>().starts_with(warning)) << report.dump();
    }
    const auto good = m_home.write("good.yaml", kGroups);
    EXPECT_EQ(m_lib.is_config_valid(text(good.string())), 0);
    // Compared as raw text, which also fixes the order of the two lists and shows that both are
    // present when empty.
    EXPECT_EQ(std::string(m_lib.get_last_report()), R"({"errors":[],"warnings":[]})");
}

TEST_F(InterfaceTest, ReturnedTextsStayPerThreadAndPerFunction)
{
    start("rules:\n  - MATCH,DIRECT\n");
    // The pointer is kept while the copy records what it points to now. The calls that follow must
    // not change or free that text.
    const char* configs = m_lib.get_configs();
    const std::string copy = configs;
    const char* traffic = m_lib.get_traffic();
    std::string other;
    // The same function runs in a second thread, and the join makes sure its result is complete
    // before it is read. No setting changes in between, so both threads must get equal texts.
    std::thread([&] { other = m_lib.get_configs(); }).join();
    EXPECT_EQ(std::string(configs), copy); // untouched by other functions and threads
    EXPECT_EQ(other, copy);
    EXPECT_NE(std::string(traffic).find("Up"), std::string::npos);
}
