/*
 * Gives tests a running demo server inside the test process, with helpers to sign in, switch
 * behaviour and send requests to its ports. SetUp loads the data, starts the server and then
 * records its ports, which the other helpers look up by name. Each test gets its own server, so
 * switches set in one do not reach the next.
 */
#pragma once

#include "account_store.h"
#include "data_file.h"
#include "demo_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>

namespace corvel::demo {

// These values must agree with the shipped data file, which the server under test is loaded from.
inline constexpr const char* kClientKey = "Qw7rTn2LpX8vKd4MhZs6YbJc1FgNeR";
inline constexpr const char* kEndpointToken = "Hs4kWq8Nz2Rb6TyLm1Vc9XpE3JdAuG";
inline constexpr const char* kDemoEmail = "demo@corvel.local";
inline constexpr const char* kDemoPassword = "corvel-demo-2026";

// The demo provider in this process, on free loopback ports, loaded from
// the shipped data file.
class DemoPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto data = loadDataFile(CORVEL_DEMO_PANEL_DATA, unixNow());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests need not check
        // that the server exists.
        ASSERT_EQ(data.error, "");
        m_server = std::make_unique<DemoServer>(Options{}, std::move(data.data));
        ASSERT_EQ(m_server->start(), "");
        m_ports = m_server->portsJson();
    }
    void TearDown() override { m_server.reset(); }

    int port(const char* name) const { return m_ports[name].get<int>(); }
    int port(const char* group, int index) const { return m_ports[group][index].get<int>(); }
    std::string panelAddress() const { return "http://127.0.0.1:" + std::to_string(port("panel")); }

    static std::unique_ptr<httplib::Client> client(int port, int readTimeoutMs = 20000)
    {
        auto out = std::make_unique<httplib::Client>("127.0.0.1", port);
        out->set_connection_timeout(10);
        out->set_read_timeout(std::chrono::milliseconds(readTimeoutMs));
        return out;
    }
    std::unique_ptr<httplib::Client> panel(int readTimeoutMs = 20000) const
    {
        return client(port("panel"), readTimeoutMs);
    }

    // Applies a control request; fails the test when it is refused.
    void control(const Json& request)
    {
        auto response = panel()->Post("/__control", request.dump(), "application/json");
        ASSERT_TRUE(response);
        ASSERT_EQ(response->status, 200) << response->body;
    }

    httplib::Result signIn(const std::string& email, const std::string& password, int onPort = 0)
    {
        const Json body = {{"email", email}, {"password", password}};
        return client(onPort ? onPort : port("inner"))
            ->Post("/api/v1/passport/auth/login", body.dump(), "application/json");
    }

    // Returns an empty text when signing in fails, so a test that needs the token should check it
    // first.
    std::string demoToken()
    {
        auto response = signIn(kDemoEmail, kDemoPassword);
        if (!response || response->status != 200)
            return {};
        return Json::parse(response->body)["data"]["auth_data"].get<std::string>();
    }

    // Port 0 stands for the panel here, whereas signIn takes it as "inner".
    httplib::Result getWithToken(const std::string& path, const std::string& token,
                                 int onPort = 0) const
    {
        return client(onPort ? onPort : port("panel"))->Get(path, {{"Authorization", token}});
    }

    // Needs a response that arrived, since it is dereferenced unchecked; a body that is not JSON
    // comes back as a discarded value instead of throwing.
    static Json body(const httplib::Result& response)
    {
        return Json::parse(response->body, nullptr, false);
    }

    std::unique_ptr<DemoServer> m_server;
    Json m_ports;
};

} // namespace corvel::demo
