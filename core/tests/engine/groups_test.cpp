#include "engine_fixture.h"
#include "support/process.h"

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
        for (int i = 0; i < 400; ++i) {
            if (m_engine.proxy(group).value()["now"] == expected)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    uint16_t m_live = 0;
    std::unique_ptr<Process> m_microsocks;
};

} // namespace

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
