/*
 * Loads small rule sets and tells how a host was routed by whether the origin's "hello" comes back
 * through the proxy. profile() supplies the mode, the host names and a group, and the tests add
 * their rules. A second load within a test replaces the first on the same ports, while mode and
 * group choice are changed on the running engine. The last test follows one open connection
 * through the engine's list until it is closed.
 */
#include "engine_fixture.h"

using namespace clash::test;

namespace {

class RoutingTest : public EngineFixture
{
protected:
    // Names under .test resolve through "hosts" to the origin on 127.0.0.1.
    std::string profile(const std::string& mode, const std::string& rules) const
    {
        return "mode: " + mode +
               "\nhosts:\n  'allowed.test': 127.0.0.1\n  'blocked.test': 127.0.0.1\n"
               "  '+.suffix.test': 127.0.0.1\n  'ad-keyword.test': 127.0.0.1\n"
               "proxy-groups:\n  - {name: Proxy, type: select, proxies: [DIRECT, REJECT]}\n"
               "rules:\n" +
               rules;
    }

    // Only the body counts, so a rejected request and a failed connection both read as false.
    bool reaches(const std::string& host) const
    {
        const auto result =
            curl({"-x", mixedProxy()},
                 "http://" + host + ":" + std::to_string(m_origin.port()) + "/hello");
        return result.output == "hello";
    }
};

} // namespace

TEST_F(RoutingTest, FirstMatchingRuleDecides)
{
    const std::string rules = "  - DOMAIN,blocked.test,REJECT\n"
                              "  - DOMAIN-SUFFIX,suffix.test,REJECT\n"
                              "  - DOMAIN-KEYWORD,keyword,REJECT\n"
                              "  - DOMAIN,allowed.test,DIRECT\n"
                              "  - IP-CIDR,127.0.0.2/32,REJECT,no-resolve\n"
                              "  - IP-CIDR,127.0.0.0/8,Proxy\n"
                              "  - MATCH,REJECT\n";
    ASSERT_TRUE(load(profile("rule", rules)));
    const std::pair<std::string, bool> cases[] = {
        {"allowed.test", true}, {"blocked.test", false},    {"a.suffix.test", false},
        {"suffix.test", false}, {"ad-keyword.test", false}, {"127.0.0.1", true},
        {"127.0.0.2", false},
    };
    for (const auto& [host, reachable] : cases)
        EXPECT_EQ(reaches(host), reachable) << host;
    ASSERT_TRUE(m_engine.selectProxy("Proxy", "REJECT"));
    EXPECT_FALSE(reaches("127.0.0.1")); // now through the group's REJECT
}

TEST_F(RoutingTest, PortAndSourceRules)
{
    const std::string port = std::to_string(m_origin.port());
    ASSERT_TRUE(load(profile("rule", "  - DST-PORT," + port + ",REJECT\n  - MATCH,DIRECT\n")));
    EXPECT_FALSE(reaches("127.0.0.1"));
    ASSERT_TRUE(load(profile("rule", "  - SRC-IP-CIDR,127.0.0.1/32,REJECT\n  - MATCH,DIRECT\n")));
    EXPECT_FALSE(reaches("allowed.test"));
    ASSERT_TRUE(load(profile("rule", "  - SRC-IP-CIDR,10.0.0.0/8,REJECT\n  - MATCH,DIRECT\n")));
    EXPECT_TRUE(reaches("allowed.test"));
}

TEST_F(RoutingTest, ModesOverrideTheRules)
{
    ASSERT_TRUE(load(profile("rule", "  - MATCH,REJECT\n")));
    EXPECT_FALSE(reaches("allowed.test"));
    // The loaded rules still reject everything, so getting through from here on means that the
    // mode bypassed them.
    ASSERT_TRUE(m_engine.changeConfigs({{"mode", "direct"}}));
    EXPECT_TRUE(reaches("allowed.test"));
    ASSERT_TRUE(m_engine.changeConfigs({{"mode", "Global"}}));
    EXPECT_TRUE(reaches("allowed.test")); // GLOBAL starts on DIRECT
    ASSERT_TRUE(m_engine.selectProxy("GLOBAL", "REJECT"));
    EXPECT_FALSE(reaches("allowed.test"));
}

TEST_F(RoutingTest, ConnectionsAreReportedWithTheirRuleAndChain)
{
    ASSERT_TRUE(load(profile("rule", "  - MATCH,Proxy\n")));
    // curl blocks while the origin holds the request, so it needs its own thread. The polling
    // below sleeps at most 200 * 25 ms = 5 s, well inside curl's limit of 10 s, so curl does not
    // give up before the connection is looked for.
    std::thread holder([&] {
        curl({"-x", mixedProxy(), "--max-time", "10"},
             "http://allowed.test:" + std::to_string(m_origin.port()) + "/hold");
    });
    nlohmann::ordered_json connections;
    for (int i = 0; i < 200; ++i) {
        connections = m_engine.connections()["connections"];
        if (!connections.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["metadata"]["host"], "allowed.test");
    // The chain starts with the node that carries the traffic and ends with the group that chose
    // it.
    EXPECT_EQ(connections[0]["chains"], nlohmann::ordered_json::parse(R"(["DIRECT","Proxy"])"));
    EXPECT_EQ(connections[0]["rule"], "Rule");
    EXPECT_TRUE(m_engine.closeConnection(connections[0]["id"].get<std::string>()));
    holder.join(); // ends because the connection was closed
    for (int i = 0; i < 200 && !m_engine.connections()["connections"].empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_TRUE(m_engine.connections()["connections"].empty());
}
