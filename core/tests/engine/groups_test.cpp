#include "engine_fixture.h"
#include "group/health_checker.h"
#include "support/process.h"
#include "support/wait_until.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace clash::test;
using Json = nlohmann::ordered_json;

namespace {

// One working upstream (microsocks) and one dead address, so that health
// checks have something to tell apart.
class GroupsTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        m_live = freePort();
        m_microsocks = std::make_unique<Process>(std::vector<std::string>{
            "microsocks", "-i", "127.0.0.1", "-p", std::to_string(m_live)});
        ASSERT_TRUE(waitForPort(m_live));
    }

    std::string nodes() const
    {
        return "proxies:\n  - {name: dead, type: socks5, server: 127.0.0.1, port: " +
               std::to_string(freePort()) +
               "}\n  - {name: live, type: socks5, server: 127.0.0.1, port: " +
               std::to_string(m_live) + "}\n";
    }

    // Waits until the group reports `expected` as its choice.
    bool settlesOn(const std::string& group, const std::string& expected)
    {
        return waitUntil([&] { return m_engine.proxy(group).value()["now"] == expected; });
    }

    uint16_t m_live = 0;
    std::unique_ptr<Process> m_microsocks;
};

// Accepts connections on loopback and never answers, so that each health
// probe through it waits out its timeout; counts how many were open at once.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(m_fd, 1024);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~SilentListener()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    uint16_t port() const { return m_port; }
    size_t accepted() const { return m_accepted; }
    size_t peak() const { return m_peak; }

private:
    void serve()
    {
        std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
        while (!m_stop) {
            ::poll(fds.data(), fds.size(), 20);
            // Closed connections first, so that one replaced by the next probe is not counted
            // twice.
            for (size_t i = fds.size() - 1; i > 0; --i) {
                char bytes[256];
                if (fds[i].revents && ::read(fds[i].fd, bytes, sizeof bytes) <= 0) {
                    ::close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (fds[0].revents & POLLIN) {
                if (const int client = ::accept(m_fd, nullptr, nullptr); client >= 0) {
                    fds.push_back({client, POLLIN, 0});
                    ++m_accepted;
                }
            }
            m_peak = std::max<size_t>(m_peak, fds.size() - 1);
        }
        for (size_t i = 1; i < fds.size(); ++i)
            ::close(fds[i].fd);
    }

    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<size_t> m_accepted = 0;
    std::atomic<size_t> m_peak = 0;
    std::thread m_thread;
};

} // namespace

// A panel's url-test group holds hundreds or thousands of nodes: probing all
// at once opened a socket and a lookup for each in one burst. Probes run a
// bounded number at a time, and every member is still tested.
TEST_F(GroupsTest, LargeGroupIsProbedABoundedNumberAtATime)
{
    SilentListener silent;
    const size_t count = clash::group::HealthChecker::kParallelProbes + 36;
    std::string proxies = "proxies:\n";
    std::string members;
    for (size_t i = 0; i < count; ++i) {
        proxies += "  - {name: n" + std::to_string(i) +
                   ", type: socks5, server: 127.0.0.1, port: " + std::to_string(silent.port()) +
                   "}\n";
        members += (i ? ", n" : "n") + std::to_string(i);
    }
    ASSERT_TRUE(load(proxies + "proxy-groups:\n  - {name: many, type: url-test, url: '" +
                     m_origin.url("/hello") + "', interval: 3600, proxies: [" + members +
                     "]}\nrules:\n  - MATCH,many\n"));
    EXPECT_TRUE(waitUntil([&] { return silent.accepted() >= count; }));
    EXPECT_EQ(silent.accepted(), count);
    EXPECT_LE(silent.peak(), clash::group::HealthChecker::kParallelProbes);
    EXPECT_GT(silent.peak(), 1u);
}

TEST_F(GroupsTest, HealthChecksSteerUrlTestAndFallback)
{
    const std::string url = m_origin.url("/hello");
    ASSERT_TRUE(load(nodes() +
                     "proxy-groups:\n"
                     "  - {name: fast, type: url-test, proxies: [dead, live], url: '" +
                     url +
                     "', interval: 300, tolerance: 50}\n"
                     "  - {name: safe, type: fallback, proxies: [dead, live], url: '" +
                     url +
                     "', interval: 300}\n"
                     "  - {name: outer, type: select, proxies: [safe, fast]}\n"
                     "rules:\n  - MATCH,outer\n"));
    EXPECT_TRUE(settlesOn("fast", "live"));
    EXPECT_TRUE(settlesOn("safe", "live"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    ASSERT_TRUE(m_engine.selectProxy("outer", "fast"));
    EXPECT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
    const auto history = m_engine.proxy("dead").value()["history"];
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back()["delay"], 0); // a failed check reads as 0, as dashboards expect
}

TEST_F(GroupsTest, LoadBalanceSpreadsOrPinsConnections)
{
    const std::string members = "proxies: [DIRECT, live]";
    ASSERT_TRUE(load(nodes() +
                     "proxy-groups:\n"
                     "  - {name: turn, type: load-balance, strategy: round-robin, " +
                     members +
                     ", url: 'http://127.0.0.1:1/', interval: 0}\n"
                     "  - {name: hash, type: load-balance, strategy: consistent-hashing, " +
                     members +
                     ", url: 'http://127.0.0.1:1/', interval: 0}\n"
                     "rules:\n  - DST-PORT," +
                     std::to_string(m_origin.port()) + ",turn\n  - MATCH,hash\n"));
    // The check URL is dead for every member, so all count as down and stay in play.
    std::set<std::string> used;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(curl({"-x", mixedProxy()}, m_origin.url("/hello")).output, "hello");
        used.insert(m_engine.proxy("turn").value()["now"].get<std::string>());
    }
    EXPECT_EQ(used, (std::set<std::string>{"DIRECT", "live"}));
    EXPECT_EQ(m_engine.proxy("turn").value()["type"], "LoadBalance");
}
