// A profile or setting whose listener cannot bind is refused as a whole: the
// previous profile and its listeners keep running, the error names the port,
// and the reported settings are the ports actually bound.
#include "support/clash_library.h"
#include "support/curl.h"
#include "support/free_port.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <asio.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

// A port held by another program for the length of a test.
class HeldPort
{
public:
    // The port is taken from construction to destruction. Nothing accepts on it; being bound is
    // enough to make another listener fail there.
    HeldPort() : m_acceptor(m_context, {asio::ip::make_address("127.0.0.1"), 0}) {}
    uint16_t port() const { return m_acceptor.local_endpoint().port(); }

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
};

class ApplyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_lib.loaded());
        m_lib.set_home_dir(text(m_home.path().string()));
        m_control = freePort();
        // The control port is set before the first profile is loaded and is not part of any
        // profile, so the HTTP requests below reach the same port whether or not a profile is
        // refused.
        ASSERT_EQ(m_lib.set_ext_controller(m_control), 0);
    }

    std::string profile(uint16_t mixed, uint16_t http, const std::string& group) const
    {
        // The group name marks the profile: "First" among the proxies tells which one is running.
        // With DIRECT as its sole member, traffic goes straight to the local origin.
        return "mixed-port: " + std::to_string(mixed) + "\nport: " + std::to_string(http) +
               "\nproxy-groups:\n  - {name: " + group +
               ", type: select, proxies: [DIRECT]}\nrules:\n  - MATCH," + group + "\n";
    }

    unsigned char load(const std::string& name, const std::string& body)
    {
        const auto file = m_home.write(name, body);
        m_lib.set_config(text(file.string()));
        // Callers judge by this result alone, where 0 means the profile was applied. What
        // set_config returns is not looked at.
        return m_lib.parse_options();
    }

    bool serves(uint16_t port) const
    {
        // Fetches a page through the port as an HTTP proxy, so a listener that is bound but not
        // forwarding counts as not serving.
        return curl({"-x", "http://127.0.0.1:" + std::to_string(port)}, m_origin.url("/hello"))
                   .output == "hello";
    }

    // The running profile is the first one: its ports, its group, its listeners.
    void expectFirstProfileRunning(const std::string& context) const
    {
        // Adds the caller's step to each failure message, since several steps share these checks.
        SCOPED_TRACE(context);
        const auto configs = Json::parse(m_lib.get_configs());
        EXPECT_EQ(configs["mixed-port"], m_mixed);
        EXPECT_EQ(configs["port"], m_http);
        EXPECT_TRUE(Json::parse(m_lib.get_proxies())["proxies"].contains("First"));
        EXPECT_TRUE(serves(m_mixed));
        EXPECT_TRUE(serves(m_http));
    }

    ClashLibrary m_lib;
    TempDir m_home;
    LocalHttpServer m_origin;
    uint16_t m_control = 0;
    uint16_t m_mixed = freePort();
    uint16_t m_http = freePort();
};

} // namespace

TEST_F(ApplyTest, AProfileWhosePortIsTakenLeavesThePreviousOneRunning)
{
    // There must be a working profile to fall back to, so the test stops here if this load fails.
    ASSERT_EQ(load("config.yaml", profile(m_mixed, m_http, "First")), 0);
    HeldPort held;
    const uint16_t fresh = freePort();
    // The taken port comes second, after a listener that could bind.
    EXPECT_NE(load("next.yaml", profile(fresh, held.port(), "Second")), 0);
    expectFirstProfileRunning("parse_options");
    EXPECT_FALSE(serves(fresh)) << "a listener of the refused profile stayed open";

    // The same refusal is now tried over HTTP, where the answer has to carry the reason as well as
    // the status.
    const auto next = m_home.write("next.yaml", profile(fresh, held.port(), "Second"));
    const auto put = curl({"-X", "PUT", "-w", "\n%{http_code}", "-d", Json{{"path", next}}.dump()},
                          "http://127.0.0.1:" + std::to_string(m_control) + "/configs");
    EXPECT_NE(put.output.find("\n400"), std::string::npos) << put.output;
    EXPECT_NE(put.output.find(std::to_string(held.port())), std::string::npos)
        << "the error names the port: " << put.output;
    expectFirstProfileRunning("PUT /configs");
    EXPECT_FALSE(serves(fresh));
}

TEST_F(ApplyTest, ASettingWhosePortIsTakenChangesNothing)
{
    ASSERT_EQ(load("config.yaml", profile(m_mixed, m_http, "First")), 0);
    HeldPort held;
    for (const char* key : {"mixed-port", "port"}) {
        // A braced pair of key and value becomes an object, giving for example {"port":8080}.
        const std::string change = Json{{key, held.port()}}.dump();
        EXPECT_NE(m_lib.change_config_field(text(change)), 0) << change;
        // Both ports are used for a real fetch here, so a listener given up before its replacement
        // was bound would be noticed.
        expectFirstProfileRunning(change);
    }
    // Several listeners at once: the one that cannot bind undoes the others.
    const uint16_t fresh = freePort();
    // The free port comes first, and ordered_json keeps that order in the request. An applied
    // "port" would show up as a changed setting, and its listener would answer on the fresh port.
    const auto patch = curl({"-X", "PATCH", "-w", "\n%{http_code}", "-d",
                             Json{{"port", fresh}, {"mixed-port", held.port()}}.dump()},
                            "http://127.0.0.1:" + std::to_string(m_control) + "/configs");
    EXPECT_NE(patch.output.find("\n400"), std::string::npos) << patch.output;
    expectFirstProfileRunning("PATCH /configs");
    EXPECT_FALSE(serves(fresh));
}

TEST_F(ApplyTest, SettingsReportOnlyPortsActuallyBound)
{
    HeldPort held;
    // No profile has run before, so there is nothing to return to. The HTTP port was free, yet it
    // must be reported as 0 because the refusal covers both listeners.
    EXPECT_NE(load("config.yaml", profile(held.port(), m_http, "First")), 0);
    const auto configs = Json::parse(m_lib.get_configs());
    EXPECT_EQ(configs["mixed-port"], 0) << configs.dump();
    EXPECT_EQ(configs["port"], 0) << configs.dump();
    EXPECT_FALSE(serves(m_http));
}
