// TUN mode end to end, inside network namespaces this test creates: with no
// proxy settings at all, programs in the client namespace reach the servers
// through the rules; DNS is answered with fake-ip addresses that map back to
// names; switching off restores the routing exactly, and a killed core's
// routing is removed.
#include "engine/engine.h"
#include "log/logger.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "tun/netns_lab.h"

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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
           ", port: 1080}\n  - {name: UdpNode, type: socks5, server: " + NetnsLab::kSocks +
           ", port: " + std::to_string(NetnsLab::kSocksUdpPort) +
           ", udp: true}\n"
           "rules:\n  - DOMAIN,echo.hidden.test,UdpNode\n  - DOMAIN,hidden.test,Node\n"
           "  - MATCH,DIRECT\n";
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
        log::Logger::instance().setFolder(m_home.path());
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

    // One datagram from a socket in the client namespace (where startEngine
    // left this thread) to host's echo port, a name looked up there first as
    // a program would; the answer, or nothing. The socket is connected, so
    // it takes answers only from the address it sent to.
    std::string udpExchange(const std::string& host, const std::string& payload)
    {
        std::string address = host;
        if (!std::isdigit(static_cast<unsigned char>(host.front()))) {
            const auto found = m_lab->run(m_lab->client(), {"getent", "ahostsv4", host}).output;
            address = found.substr(0, found.find(' '));
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(NetnsLab::kEchoPort);
        if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
            return "no address for " + host;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string answer;
        char buffer[2048];
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
            ::send(fd, payload.data(), payload.size(), 0) > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                answer.assign(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        return answer;
    }

    // The core's log and the socks5 server's, for failure messages.
    std::string logs() const
    {
        std::ifstream file(m_home.path() / "clash.log");
        return "core:\n" +
               std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()) +
               "socks5:\n" + m_lab->socksUdpLog();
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

TEST_F(TunMode, CarriesUdpThroughTheRules)
{
    auto engine = startEngine(true);
    ASSERT_TRUE(engine->configs()["tun"]["enable"].get<bool>());
    // MATCH -> DIRECT, by address and by a name the nameserver answers.
    EXPECT_EQ(udpExchange(NetnsLab::kOrigin, "direct-datagram"), "direct-datagram");
    EXPECT_EQ(udpExchange("direct.test", "named-datagram"), "named-datagram");
    // DOMAIN by the fake address's name -> the node's UDP relay, the only way
    // to the echo on the server's loopback; the answer returns from the fake address.
    EXPECT_EQ(udpExchange("echo.hidden.test", "proxied-datagram"), "proxied-datagram") << logs();
    EXPECT_EQ(udpExchange("echo.hidden.test", "second-datagram"), "second-datagram");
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
    // Helper first, so nothing is left to clean up after the core. Once the
    // kill is sent the helper runs no more code of its own.
    const auto killed = m_lab->run(
        m_lab->client(), {"pkill", "-KILL", "-P", std::to_string(host), "-x", "corvel-tun-help"});
    ASSERT_EQ(killed.exitCode, 0) << "the core's helper was not found";
    ::kill(host, SIGKILL);
    // Ended, its descriptors (the device) closed; the lab reaps it later.
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(host), &ended, WEXITED | WNOWAIT), 0);
    ASSERT_TRUE(routed()) << "nothing was left behind to test with";

    startHost(false, "off.yaml");
    EXPECT_TRUE(waitUntil([&] { return !routed(); })) << m_lab->clientRouting();
}

} // namespace
} // namespace clash::test
