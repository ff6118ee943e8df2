/*
 * Checks how the service picks, switches and measures proxy nodes. Some tests hand a ready-made
 * group document to a service that was created but not started, so the selection rules can be
 * tried without a running profile. Others run a generated profile in the real core, with a local
 * SOCKS server behind its nodes. The fixture class points the settings at the test's own ports and
 * at a local latency probe, which must be listening before the settings are loaded because its
 * address goes into them.
 */
#include "clash_fixture.h"
#include "constant/constant.h"
#include "http_test_server.h"
#include "local_servers.h"
#include "settings/app_settings.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

class ClashProxiesTest : public ClashFixture
{
protected:
    ClashProxiesTest()
        : probe([](const HttpTestServer::Request&) {
              // Each probe request gets an empty 204, the usual answer of a /generate_204
              // connectivity check.
              return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{204, {}, {}});
          })
    {
        EXPECT_TRUE(probe.listen());
        // A default-constructed QProcessEnvironment is empty, so the variables inserted here are
        // the whole environment the loader is given. The machine's own variables are not copied
        // in.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("CORVEL_CONTROLLER_PORT"),
                           QString::number(controllerPort));
        environment.insert(QStringLiteral("CORVEL_MIXED_PORT"), QString::number(mixedPort));
        environment.insert(QStringLiteral("CORVEL_LATENCY_PROBE_URL"),
                           probe.baseUrl() + QStringLiteral("/generate_204"));
        Constant::useSettings(
            AppSettings::load({AppSettings::packagedDefaultsPath(), QString(), environment}));
    }

    // A started service running a profile of `nodes` SOCKS5 nodes.
    ClashService& runProfile(quint16 socksPort, int nodes = 2)
    {
        // The order matters: the profile has to be on disk before changeYaml is pointed at it, and
        // reload comes last so that the caller can query the groups of the new profile at once.
        ClashService& clash = startService();
        writeFile(clashFile(QStringLiteral("tovra.yaml")), socksProfile(socksPort, nodes));
        EXPECT_TRUE(runTask(clash.changeYaml(clashFile(QStringLiteral("tovra.yaml")))));
        runTask(clash.reload());
        return clash;
    }

    // Lives as long as the test object, so the address stored in the settings stays answerable
    // throughout the test body.
    HttpTestServer probe;
};

// The groups are chosen to be told apart. Proxy is on a and Streaming on b, so the current node
// reveals which group it was taken from, and Auto is a URLTest group that must not be listed as
// switchable. The ordered JSON type keeps Streaming behind Proxy, which the "last selector" tests
// depend on.
Json groupsDocument()
{
    return Json::parse(R"({"proxies": {
        "DIRECT": {"name": "DIRECT", "type": "Direct"},
        "Proxy": {"name": "Proxy", "type": "Selector", "now": "a", "all": ["a", "b"]},
        "Auto": {"name": "Auto", "type": "URLTest", "now": "a", "all": ["a", "b"]},
        "Streaming": {"name": "Streaming", "type": "Selector", "now": "b", "all": ["a", "b"]},
        "GLOBAL": {"name": "GLOBAL", "type": "Selector", "now": "Proxy", "all": ["Proxy"]}
    }})");
}

// Passing nullopt gives settings that exist but carry no mode. That differs from having no
// settings at all, which tests express with an empty optional entity.
ClashConfigEntity withMode(std::optional<QString> mode)
{
    ClashConfigEntity entity;
    entity.mode = std::move(mode);
    return entity;
}

} // namespace

TEST_F(ClashProxiesTest, SelectorsDependOnTheExactMode)
{
    struct Case
    {
        const char* name;
        // nullopt here means the service has no settings.
        std::optional<ClashConfigEntity> config;
        QStringList selectors;
    };
    // The mode is compared with its case: "global" yields the GLOBAL group alone, while "Global"
    // is treated like any other mode and yields the remaining Selector groups. The expected entry
    // stays GLOBAL although the name field is changed to "Global" below, so the result does not
    // come from that field.
    const Case cases[] = {
        {"rule", withMode(QStringLiteral("rule")), {"Proxy", "Streaming"}},
        {"global", withMode(QStringLiteral("global")), {"GLOBAL"}},
        {"Global is not global", withMode(QStringLiteral("Global")), {"Proxy", "Streaming"}},
        {"no settings counts as direct", std::nullopt, {"Proxy", "Streaming"}},
        {"no mode counts as direct", withMode(std::nullopt), {"Proxy", "Streaming"}},
    };
    ClashService& clash = createService();
    Json document = groupsDocument();
    document["proxies"]["GLOBAL"]["name"] = "Global"; // the name test ignores case
    clash.setProxies(document);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clash.setConfigEntity(c.config);
        EXPECT_EQ(clash.getSelectors(), c.selectors);
    }
    // A document without a "proxies" key has to give an empty list, even though groups were loaded
    // before.
    clash.setProxies(Json::object());
    EXPECT_TRUE(clash.getSelectors().isEmpty());
}

TEST_F(ClashProxiesTest, CurrentNodeFollowsTheLastSelectorOrTheCache)
{
    ClashService& clash = createService();
    runTask(cache->cacheCurrentProxy(QStringLiteral("cached-node")));
    runTask(clash.updateNowProxyName());
    EXPECT_EQ(clash.nowProxyName(), "cached-node") << "no groups: the cached name";

    clash.setConfigEntity(withMode(QStringLiteral("rule")));
    clash.setProxies(groupsDocument());
    runTask(clash.updateNowProxyName());
    EXPECT_EQ(clash.nowProxyName(), "b") << "Streaming is the last switchable group";
    EXPECT_EQ(cache->getCachedCurrentProxy(), "b");

    // DIRECT has type Direct, so this document holds a proxy but no Selector group.
    Json noSelectors =
        Json::parse(R"({"proxies": {"DIRECT": {"name": "DIRECT", "type": "Direct"}}})");
    clash.setProxies(noSelectors);
    runTask(clash.updateNowProxyName());
    EXPECT_EQ(clash.nowProxyName(), "b") << "no switchable group: unchanged";
}

// The two preconditions are tested in turn: with nothing set the missing settings are reported,
// and once settings exist the missing groups are.
TEST_F(ClashProxiesTest, ChangeProxyRefusesWithoutSettingsOrGroups)
{
    ClashService& clash = createService();
    EXPECT_FALSE(clash.changeProxy(QStringLiteral("Proxy"), QStringLiteral("b")));
    EXPECT_TRUE(log.contains(QStringLiteral("changeProxy failed: configEntity is null")));
    clash.setConfigEntity(withMode(QStringLiteral("rule")));
    EXPECT_FALSE(clash.changeProxy(QStringLiteral("Proxy"), QStringLiteral("b")));
    EXPECT_TRUE(log.contains(QStringLiteral("changeProxy failed: proxies is empty")));
    // This text announces an attempt to switch. Its absence shows that both calls returned before
    // reaching that step.
    EXPECT_FALSE(log.contains(QStringLiteral("尝试切换代理")));
}

TEST_F(ClashProxiesTest, ChangeProxySwitchesTheRealCore)
{
    MicroSocks socks;
    ClashService& clash = runProfile(socks.port());
    ASSERT_EQ(clash.getSelectors(), QStringList{"Proxy"});
    EXPECT_TRUE(clash.changeProxy(QStringLiteral("Proxy"), QStringLiteral("node-2")));
    // An unknown node makes the call return false and logs the return code. The checks below also
    // show that this failed call left the earlier choice of node-2 in place.
    EXPECT_FALSE(clash.changeProxy(QStringLiteral("Proxy"), QStringLiteral("no-such-node")));
    EXPECT_TRUE(log.contains(QStringLiteral("代理切换失败: Proxy -> no-such-node, ret=")));
    // Fetching the groups again makes the following checks depend on what the core reports after
    // the switch.
    runTask(clash.reload());
    runTask(clash.updateNowProxyName());
    EXPECT_EQ(clash.nowProxyName(), "node-2");
    EXPECT_EQ(cache->getCachedCurrentProxy(), "node-2");
    EXPECT_EQ(clash.proxyEntry(QStringLiteral("Proxy")).value(QStringLiteral("now")), "node-2");
}

TEST_F(ClashProxiesTest, LatencyTestsAnswerInMillisecondsOrMinusOne)
{
    MicroSocks socks;
    ClashService& clash = runProfile(socks.port());
    const int working = runTask(clash.delay(QStringLiteral("node-1")));
    // Zero is a valid result, because a relay on the same machine can answer in under a
    // millisecond. Failure is told apart by being negative.
    EXPECT_GE(working, 0);
    EXPECT_LT(working, 5000);
    EXPECT_FALSE(probe.requests().isEmpty()) << "the probe was fetched through the node";

    // A node whose server refuses connections.
    const quint16 refused = clash::test::freePort();
    // Nothing listens on the port just picked, so node-1 keeps its name but now leads nowhere. An
    // unknown node gives the same -1 as this unreachable one.
    writeFile(clashFile(QStringLiteral("tovra.yaml")), socksProfile(refused, 1));
    ASSERT_TRUE(runTask(clash.changeYaml(clashFile(QStringLiteral("tovra.yaml")))));
    EXPECT_EQ(runTask(clash.delay(QStringLiteral("node-1"))), -1);
    EXPECT_EQ(runTask(clash.delay(QStringLiteral("no-such-node"))), -1);
}

TEST_F(ClashProxiesTest, TestAllProxiesWithNoNamesChangesNothing)
{
    ClashService& clash = createService();
    int changes = 0;
    // Counts the signals, so that even a change notice without new data would be noticed.
    QObject::connect(&clash, &ClashService::proxyDelaysChanged, [&] { ++changes; });
    runTask(clash.testAllProxies({}));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(clash.proxyDelays().isEmpty());
}

TEST_F(ClashProxiesTest, TestAllProxiesGivesEveryOneOf500NodesAResult)
{
    MicroSocks socks;
    constexpr int kNodes = 500;
    ClashService& clash = runProfile(socks.port(), kNodes);
    QStringList names;
    // Names start at node-1, matching the nodes of the generated profile.
    for (int i = 1; i <= kNodes; ++i)
        names << QStringLiteral("node-%1").arg(i);
    QElapsedTimer timer;
    timer.start();
    runTask(clash.testAllProxies(names));
    std::printf("testAllProxies: %d nodes in %lld ms\n", kNodes, timer.elapsed());
    // Nodes that failed need an entry too, so the size is compared with the full 500. The time
    // taken is printed but not asserted.
    ASSERT_EQ(clash.proxyDelays().size(), kNodes);
    int measured = 0;
    for (const QString& name : names) {
        ASSERT_TRUE(clash.proxyDelays().contains(name)) << name.toStdString();
        // Entries of -1 count as tested but not as measured.
        measured += clash.proxyDelays().value(name) >= 0 ? 1 : 0;
    }
    std::printf("testAllProxies: %d of %d nodes answered\n", measured, kNodes);
    EXPECT_GT(measured, 0);
}

TEST_F(ClashProxiesTest, CacheFirstStartShowsCachedGroupsAndNode)
{
    runTask(cache->cacheProxiesData(groupsDocument()));
    // Differs on purpose from Streaming's current node b. If the cached name were shown first
    // instead of the cached groups' choice, firstNode would be "a".
    runTask(cache->cacheCurrentProxy(QStringLiteral("a")));
    ClashService& clash = createService();
    std::optional<QString> firstNode;
    QObject::connect(&clash, &ClashService::nowProxyNameChanged, [&] {
        // Keeps the first value alone, since the core's later answer may change the name again.
        if (!firstNode)
            firstNode = clash.nowProxyName();
    });
    runTask(clash.init());
    ASSERT_TRUE(waitForBackgroundRefresh(clash));
    EXPECT_TRUE(log.contains(QStringLiteral("缓存代理信息加载成功，节点立即可用")));
    EXPECT_EQ(firstNode, "b") << "the cached groups' last selector, before the core's answer";
    EXPECT_TRUE(log.contains(QStringLiteral("没有订阅链接")));
    EXPECT_TRUE(log.contains(QStringLiteral("网络获取代理信息成功并已缓存")));
}
