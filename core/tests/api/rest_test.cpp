/*
 * Drives the REST interface from outside: curl sends real requests to an ApiServer attached to a
 * running engine, and the tests check status codes and JSON bodies. The fixture opens the server
 * first; each test then calls load() to start a profile, and call() to make requests. Changes are
 * confirmed by reading the state back through the interface. The profile and server ports are
 * chosen per test.
 */
#include "api/api_server.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace clash;
using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

class RestTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_engine.setHome(m_home.path());
        m_mixed = freePort();
        // Port 0 lets the system pick a free port, which is read back for m_base. The server is
        // opened through onMain and destroyed the same way in TearDown.
        auto server = m_engine.onMain([this] { return api::ApiServer::open(m_engine, 0); });
        ASSERT_TRUE(server);
        m_server = std::move(server.value());
        m_base = "http://127.0.0.1:" + std::to_string(m_server->port());
    }

    void TearDown() override
    {
        m_engine.onMain([this] { m_server.reset(); });
    }

    // extra goes between the port line and kGroups, so it must be empty or end with a newline. A
    // second call overwrites config.yaml and starts it on the same engine, while the API server
    // stays open.
    void load(const std::string& extra)
    {
        const auto file = m_home.write("config.yaml", "mixed-port: " + std::to_string(m_mixed) +
                                                          "\n" + extra + kGroups);
        ASSERT_TRUE(m_engine.startFile(file));
    }

    // Status code and body of one request.
    std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                     std::vector<std::string> extra = {})
    {
        // curl prints the status after the body on a line of its own, so the last newline
        // separates them even if the body has several lines: "{}\n200" gives 200 and "{}". Without
        // any response curl prints 000, which becomes 0.
        std::vector<std::string> options = {"-X", method, "-w", "\n%{http_code}"};
        options.insert(options.end(), extra.begin(), extra.end());
        const auto result = curl(options, m_base + path);
        const size_t split = result.output.rfind('\n');
        return {std::stoi(result.output.substr(split + 1)), result.output.substr(0, split)};
    }

    // DIRECT stands first in the group, which the tests rely on as the selection before any
    // change.
    static constexpr const char* kGroups =
        "proxy-groups:\n  - {name: 'Proxy Group', type: select, proxies: [DIRECT, REJECT]}\n"
        "rules:\n  - DOMAIN-SUFFIX,example.com,REJECT\n  - MATCH,Proxy Group\n";

    TempDir m_home;
    LocalHttpServer m_origin;
    // Must stay above m_server, which refers to it: members are destroyed in reverse order.
    engine::Engine m_engine;
    std::unique_ptr<api::ApiServer> m_server;
    std::string m_base;
    uint16_t m_mixed = 0;
};

} // namespace

TEST_F(RestTest, ReadsStateAsDashboardsExpect)
{
    load("");
    EXPECT_EQ(Json::parse(call("GET", "/").second)["hello"], "clash");
    EXPECT_TRUE(Json::parse(call("GET", "/version").second)["version"].is_string());
    EXPECT_EQ(Json::parse(call("GET", "/configs").second)["mixed-port"], m_mixed);
    const auto proxies = Json::parse(call("GET", "/proxies").second)["proxies"];
    EXPECT_EQ(proxies["Proxy Group"]["now"], "DIRECT");
    const auto one = call("GET", "/proxies/Proxy%20Group");
    EXPECT_EQ(one.first, 200);
    EXPECT_EQ(Json::parse(one.second)["type"], "Selector");
    EXPECT_EQ(call("GET", "/proxies/none").first, 404);
    const auto rules = Json::parse(call("GET", "/rules").second)["rules"];
    // Stops the test here on a wrong count, since rules[0] is read next.
    ASSERT_EQ(rules.size(), 2u);
    // ordered_json compares objects with their key order, so this also fixes the order type,
    // payload, proxy.
    EXPECT_EQ(rules[0],
              Json::parse(R"({"type":"DOMAIN-SUFFIX","payload":"example.com","proxy":"REJECT"})"));
    EXPECT_TRUE(Json::parse(call("GET", "/connections").second)["connections"].is_array());
    EXPECT_EQ(call("GET", "/nothing").first, 404);
}

TEST_F(RestTest, ChangesSelectionSettingsAndProfile)
{
    load("");
    EXPECT_EQ(call("PUT", "/proxies/Proxy%20Group", {"-d", R"({"name":"REJECT"})"}).first, 204);
    // An unknown member is refused and must leave the earlier choice, REJECT, in place.
    EXPECT_EQ(call("PUT", "/proxies/Proxy%20Group", {"-d", R"({"name":"nope"})"}).first, 400);
    EXPECT_EQ(Json::parse(call("GET", "/proxies/Proxy%20Group").second)["now"], "REJECT");
    EXPECT_EQ(call("PATCH", "/configs", {"-d", R"({"mode":"global"})"}).first, 204);
    EXPECT_EQ(Json::parse(call("GET", "/configs").second)["mode"], "global");
    EXPECT_EQ(call("PATCH", "/configs", {"-d", R"({"mode":7})"}).first, 400);

    // A different port shows that the new profile really took effect.
    const uint16_t other = freePort();
    const auto next =
        m_home.write("next.yaml", "mixed-port: " + std::to_string(other) + "\n" + kGroups);
    const auto put =
        call("PUT", "/configs?force=false", {"-d", Json{{"path", next.string()}}.dump()});
    EXPECT_EQ(put.first, 204) << put.second;
    EXPECT_EQ(Json::parse(call("GET", "/configs").second)["mixed-port"], other);
    // The selection survives a reload of a profile with the same group.
    EXPECT_EQ(Json::parse(call("GET", "/proxies/Proxy%20Group").second)["now"], "REJECT");
    // The rule names a target that the profile does not define, so loading fails with 400.
    const auto broken = m_home.write("broken.yaml", "rules:\n  - MATCH,Nowhere\n");
    EXPECT_EQ(call("PUT", "/configs", {"-d", Json{{"path", broken.string()}}.dump()}).first, 400);
}

TEST_F(RestTest, LoadsProfilesOnlyFromInsideTheHomeFolder)
{
    load("");
    TempDir outside;
    // A plausible profile, so that the 403 comes from where it lies and not from what it holds.
    // Its port of 0 would show in /configs if it were loaded after all.
    const auto foreign = outside.write("evil.yaml", "mixed-port: 0\nrules:\n  - MATCH,DIRECT\n");
    std::filesystem::create_symlink(foreign, m_home.path() / "link.yaml");
    // Four ways out of the home folder: a direct path, a symbolic link inside it, a path climbing
    // through "..", and a system file.
    const std::string cases[] = {
        foreign.string(), (m_home.path() / "link.yaml").string(),
        (m_home.path() / ".." / outside.path().filename() / "evil.yaml").string(), "/etc/passwd"};
    for (const auto& path : cases)
        EXPECT_EQ(call("PUT", "/configs", {"-d", Json{{"path", path}}.dump()}).first, 403) << path;
    EXPECT_EQ(Json::parse(call("GET", "/configs").second)["mixed-port"], m_mixed);
}

TEST_F(RestTest, RefusesForeignHostsOriginsAndMissingSecrets)
{
    load("");
    EXPECT_EQ(call("GET", "/configs", {"-H", "Host: evil.example"}).first, 403);
    // Only the host name has to be local; the port given here need not be the one the server
    // listens on.
    EXPECT_EQ(call("GET", "/configs", {"-H", "Host: localhost:9090"}).first, 200);
    EXPECT_EQ(call("GET", "/configs", {"-H", "Origin: http://evil.example"}).first, 403);
    // -i adds the response headers to the output, where the allowed origin must be repeated
    // exactly.
    const auto local = curl({"-i", "-H", "Origin: http://localhost:8080"}, m_base + "/configs");
    EXPECT_NE(local.output.find("Access-Control-Allow-Origin: http://localhost:8080"),
              std::string::npos);

    // The server is not reopened, so the secret has to take effect through the profile alone.
    load("secret: 's3cr3t'\n");
    EXPECT_EQ(call("GET", "/configs").first, 401);
    EXPECT_EQ(call("GET", "/configs", {"-H", "Authorization: Bearer wrong"}).first, 401);
    EXPECT_EQ(call("GET", "/configs", {"-H", "Authorization: Bearer s3cr3t"}).first, 200);
    // With a secret, a browser page elsewhere may call, but only with the secret.
    EXPECT_EQ(call("GET", "/configs",
                   {"-H", "Origin: http://dash.example", "-H", "Authorization: Bearer s3cr3t"})
                  .first,
              200);
}

TEST_F(RestTest, MeasuresDelayAndClosesConnections)
{
    load("");
    const auto ok =
        call("GET", "/proxies/DIRECT/delay?url=" + m_origin.url("/hello") + "&timeout=5000");
    EXPECT_EQ(ok.first, 200);
    // Even a very fast local answer has to be reported as more than 0.
    EXPECT_GT(Json::parse(ok.second)["delay"].get<int>(), 0);
    // REJECT never reaches the origin, so the measurement fails with 504; a missing url below is
    // the caller's mistake and gives 400.
    const auto dead =
        call("GET", "/proxies/REJECT/delay?url=" + m_origin.url("/hello") + "&timeout=2000");
    EXPECT_EQ(dead.first, 504);
    EXPECT_EQ(call("GET", "/proxies/DIRECT/delay?timeout=5").first, 400);
    EXPECT_EQ(call("DELETE", "/connections").first, 204);
    // Closing an unknown connection counts as success, just like closing one that exists.
    EXPECT_EQ(call("DELETE", "/connections/no-such-id").first, 204);
}

TEST_F(RestTest, StreamsTrafficAndLogsLineByLine)
{
    load("log-level: info\n");
    // The time limit ends the stream, which may cut the last line short, so only the first is
    // parsed.
    const auto traffic = curl({"--max-time", "2"}, m_base + "/traffic");
    const auto first = Json::parse(traffic.output.substr(0, traffic.output.find('\n')));
    EXPECT_TRUE(first["up"].is_number());
    EXPECT_TRUE(first["down"].is_number());

    // The log stream must be open while traffic passes, hence the thread. Ten requests with pauses
    // of 200 ms spread over at least 2 of its 3 seconds, so a slow start still leaves some to be
    // logged.
    std::thread logs([&] {
        const auto streamed = curl({"--max-time", "3"}, m_base + "/logs?level=info");
        EXPECT_NE(streamed.output.find("\"type\":\"info\""), std::string::npos) << streamed.output;
    });
    // Log lines appear once a connection passes.
    for (int i = 0; i < 10; ++i) {
        curl({"-x", "http://127.0.0.1:" + std::to_string(m_mixed)}, m_origin.url("/hello"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The thread uses this test's members, and destroying it unjoined would end the process.
    logs.join();
}
