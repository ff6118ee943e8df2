// TUN mode end to end, inside network namespaces this test creates: with no
// proxy settings at all, programs in the client namespace reach the servers
// through the rules; DNS is answered with fake-ip addresses that map back to
// names; switching off restores the routing exactly, and a killed core's
// routing is removed.
#include "engine/engine.h"
#include "support/temp_dir.h"
#include "tun/netns_lab.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

namespace clash::test {
namespace {

using namespace std::chrono_literals;

std::string profile(bool tunOn)
{
    return std::string("mixed-port: 0\nlog-level: debug\n") +
           "tun:\n  enable: " + (tunOn ? "true" : "false") +
           "\n  stack: lwip\n  auto-route: true\n  auto-detect-interface: true\n"
           "  dns-hijack: [any:53]\n"
           "dns:\n  enable: true\n  enhanced-mode: fake-ip\n  fake-ip-range: 198.18.0.1/16\n"
           "  fake-ip-filter: [\"+.filtered.test\"]\n  nameserver: [" +
           NetnsLab::kNameserver +
           "]\n"
           "proxies:\n  - {name: Node, type: socks5, server: " +
           NetnsLab::kSocks +
           ", port: 1080}\n"
           "rules:\n  - DOMAIN,hidden.test,Node\n  - MATCH,DIRECT\n";
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

class TunMode : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto why = NetnsLab::skipReason(); !why.empty())
            GTEST_SKIP() << why;
        ::setenv("CORVEL_TUN_HELPER", CORVEL_TUN_HELPER_PATH, 1);
        m_lab = std::make_unique<NetnsLab>();
        ASSERT_TRUE(m_lab->ok()) << "cannot create the test namespaces";
        ASSERT_TRUE(m_lab->startServers()) << "the test servers did not start";
        m_baseline = m_lab->clientRouting();
    }

    void TearDown() override
    {
        if (m_lab)
            m_lab->enter(nullptr);
    }

    // An engine whose threads, and the helper it starts, live in the client namespace.
    std::unique_ptr<engine::Engine> startEngine(bool tunOn)
    {
        EXPECT_TRUE(m_lab->enter(&m_lab->client()));
        auto engine = std::make_unique<engine::Engine>();
        engine->setHome(m_home.path());
        const auto status = engine->startFile(m_home.write("config.yaml", profile(tunOn)));
        EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
        return engine;
    }

    // limit: a short one where the test expects no way through.
    CommandResult curl(const std::string& url, const char* limit = "20")
    {
        // curl's complaint joins the output, so a failed check says what went wrong.
        return m_lab->run(m_lab->client(), {"sh", "-c",
                                            std::string("curl -sS --max-time ") + limit +
                                                " --noproxy '*' '" + url + "' 2>&1"});
    }

    std::unique_ptr<NetnsLab> m_lab;
    std::string m_baseline;
    TempDir m_home;
};

TEST_F(TunMode, CarriesProgramsThroughTheRulesAndRestoresRouting)
{
    auto engine = startEngine(false);
    EXPECT_NE(curl("http://hidden.test:8081/", "3").output,
              "proxied-origin"); // no TUN, no way there

    ASSERT_TRUE(engine->changeConfigs(nlohmann::json::parse(R"({"tun":{"enable":true}})")).ok());
    const auto configs = engine->configs();
    EXPECT_TRUE(configs["tun"]["enable"].get<bool>());
    const std::string device = configs["tun"]["device"].get<std::string>();
    EXPECT_FALSE(device.empty());
    EXPECT_NE(m_lab->clientRouting(), m_baseline);

    // DNS from the namespace's own resolver is hijacked and answered with fake-ip.
    const auto hidden = m_lab->run(m_lab->client(), {"getent", "ahostsv4", "hidden.test"});
    EXPECT_EQ(hidden.output.rfind("198.18.", 0), 0u) << hidden.output;
    const auto filtered = m_lab->run(m_lab->client(), {"getent", "ahostsv4", "x.filtered.test"});
    EXPECT_EQ(filtered.output.rfind("198.18.", 0), std::string::npos) << filtered.output;

    // DOMAIN rule by the fake address's name -> socks5 node; MATCH -> DIRECT.
    EXPECT_EQ(curl("http://hidden.test:8081/").output, "proxied-origin");
    EXPECT_EQ(curl(std::string("http://") + NetnsLab::kOrigin + ":8080/").output, "direct-origin");
    EXPECT_EQ(curl("http://direct.test:8080/").output, "direct-origin");

    ASSERT_TRUE(engine->changeConfigs(nlohmann::json::parse(R"({"tun":{"enable":false}})")).ok());
    EXPECT_FALSE(engine->configs()["tun"]["enable"].get<bool>());
    EXPECT_TRUE(waitUntil([&] { return m_lab->clientRouting() == m_baseline; }))
        << "before:\n"
        << m_baseline << "after:\n"
        << m_lab->clientRouting();
    EXPECT_NE(curl("http://hidden.test:8081/", "3").output, "proxied-origin");
}

TEST_F(TunMode, LiveSwitchRefusesWhatItCannotChange)
{
    auto engine = startEngine(false);
    for (const char* bad : {R"({"tun":true})", R"({"tun":{"enable":"yes"}})",
                            R"({"tun":{"device":"eth0"}})", R"({"tun":{}})"}) {
        EXPECT_FALSE(engine->changeConfigs(nlohmann::json::parse(bad)).ok()) << bad;
    }
    EXPECT_EQ(m_lab->clientRouting(), m_baseline);
}

TEST_F(TunMode, ProfileSwitchedOnAndStoppedEngineLeaveNoRouting)
{
    {
        auto engine = startEngine(true);
        EXPECT_TRUE(engine->configs()["tun"]["enable"].get<bool>());
        EXPECT_EQ(curl(std::string("http://") + NetnsLab::kOrigin + ":8080/").output,
                  "direct-origin");
    }
    EXPECT_TRUE(waitUntil([&] { return m_lab->clientRouting() == m_baseline; }));
}

class KilledCore : public TunMode
{
protected:
    pid_t startHost(bool tunOn, const std::string& name)
    {
        const auto file = m_home.write(name, profile(tunOn));
        return m_lab->spawn(m_lab->client(),
                            {CORVEL_TUN_HOST_PATH, m_home.path().string(), file.string()});
    }
    bool routed() const { return m_lab->clientRouting() != m_baseline; }
};

TEST_F(KilledCore, HelperRemovesRoutingWhenTheCoreDies)
{
    const pid_t host = startHost(true, "on.yaml");
    ASSERT_TRUE(waitUntil([&] { return routed(); })) << "TUN mode did not come up";
    ::kill(host, SIGKILL);
    EXPECT_TRUE(waitUntil([&] { return !routed(); })) << m_lab->clientRouting();
}

TEST_F(KilledCore, NextStartRemovesWhatAKilledCoreAndHelperLeft)
{
    const pid_t host = startHost(true, "on.yaml");
    ASSERT_TRUE(waitUntil([&] { return routed(); })) << "TUN mode did not come up";
    // Helper first, so nothing is left to clean up after the core.
    m_lab->run(m_lab->client(),
               {"pkill", "-KILL", "-P", std::to_string(host), "-x", "corvel-tun-help"});
    ::kill(host, SIGKILL);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(routed()) << "nothing was left behind to test with";

    startHost(false, "off.yaml");
    EXPECT_TRUE(waitUntil([&] { return !routed(); })) << m_lab->clientRouting();
}

} // namespace
} // namespace clash::test
