// The subscription pipeline against the demo provider and the real core: a
// document replaces the running profile only once it has been accepted, a
// refresh keeps the chosen node, and the server's headers drive the refresh.
#include "clash_fixture.h"
#include "constant/constant_state.h"
#include "demo_subscription.h"
#include "generated_bindings/native_library.h"
#include "http_test_server.h"
#include "indicator_watch.h"
#include "service/refresh_schedule.h"
#include "ui/loading_service.h"
#include "ui/toast_service.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Combines the fixture's real core with a demo provider whose answers can be switched, so a test
// can change what the subscription returns between two downloads.
class ClashSubscriptionTest : public ClashFixture
{
protected:
    // The base class is constructed first, so both ports are already set when the demo provider
    // receives them.
    ClashSubscriptionTest() : demo(controllerPort, mixedPort) {}

    // The core's own list of what it runs now.
    static Json coreProxies()
    {
        // Asks the core library directly instead of the service, whose copy of the groups could be
        // out of date or wrong in just the way a test wants to detect.
        const QByteArray text = clashFFI()->get_proxies();
        return Json::parse(text.toStdString())["proxies"];
    }
    // Nodes and groups share one map keyed by name, so looking up the key is enough. If "proxies"
    // were missing, operator[] would yield null, for which contains returns false.
    static bool coreRuns(const char* node) { return coreProxies().contains(node); }

    // Reads the raw cache entry from the store. An entry that does not exist becomes an empty
    // string, which fails the checks for a node name.
    QString cachedDocument() const
    {
        return store.getString(QString::fromLatin1(SubscriptionCacheService::kConfigContent))
            .value_or(QString());
    }

    DemoSubscription demo;
};

} // namespace

// Loads one good profile, then offers a series of bad documents and checks after each that the
// cache, the file on disk and the core are unchanged.
TEST_F(ClashSubscriptionTest, DocumentsThatAreNoWorkingProfileNeverReplaceTheRunningOne)
{
    const QString url = demo.subscriptionUrl();
    ClashService& clash = startService();
    ASSERT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    // The cached text and the active file are remembered separately, because a rejected document
    // must reach neither of them.
    const QString good = cachedDocument();
    const QByteArray running = readFile(clashFile(QStringLiteral("tovra.yaml")));
    ASSERT_TRUE(good.contains(QString::fromUtf8(DemoSubscription::kNode1)));
    ASSERT_TRUE(coreRuns(DemoSubscription::kNode1));

    struct Case
    {
        const char* name;
        Json subscriptionSwitch;
    };
    // The cases reach further and further into the pipeline, from a body with nothing in it to a
    // document whose nodes the core cannot run.
    const Case cases[] = {
        {"empty body", {{"body", "empty"}}},
        {"HTML page", {{"body", "non_json"}}},
        {"YAML that is no profile", {{"document", "not_profile"}}},
        {"only nodes the core cannot run", {{"document", "unsupported_nodes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        demo.setSubscriptionSwitch(c.subscriptionSwitch);
        // Toasts and log are emptied in each round. The expected message is the same for all
        // cases, so one left from the previous case would satisfy the checks.
        toasts->dismissAll();
        log.clear();
        EXPECT_FALSE(runTask(clash.addProfileWithCache(url, cache)));
        EXPECT_EQ(cachedDocument(), good) << "the last good copy stays cached";
        EXPECT_EQ(readFile(clashFile(QStringLiteral("tovra.yaml"))), running);
        // The staged copy is an intermediate file and must be gone after a rejection.
        EXPECT_FALSE(QFile::exists(clashFile(QString::fromLatin1(ClashService::kStagedProfile))));
        EXPECT_TRUE(coreRuns(DemoSubscription::kNode1)) << "the running profile keeps running";
        ASSERT_FALSE(toasts->toasts().isEmpty());
        // The toast says that the subscription content is invalid and the last configuration stays
        // in use. Only the beginning is compared, because the text goes on after the colon.
        EXPECT_TRUE(toasts->toasts().last().startsWith(
            QStringLiteral("订阅内容无效，继续使用上次的配置：")))
            << toasts->toasts().last().toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("订阅内容无效，继续使用上次的配置：")));
    }
}

TEST_F(ClashSubscriptionTest, ARefreshThatChangesTheProfileKeepsTheChosenNode)
{
    const QString url = demo.subscriptionUrl();
    ClashService& clash = startService();
    ASSERT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    // changeProxy refuses to work while the service has no groups, so they have to be loaded
    // before a node is chosen.
    runTask(clash.reload());
    const QString group = QString::fromUtf8(DemoSubscription::kGroup);
    const QString second = QString::fromUtf8(DemoSubscription::kNode2);
    ASSERT_TRUE(clash.changeProxy(group, second));

    // The extra node makes the downloaded document differ from the running one, so the core has to
    // take up a new profile.
    demo.setSubscriptionSwitch({{"document", "extra_node"}});
    ASSERT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
    runTask(clash.reload());
    runTask(clash.updateNowProxyName());
    EXPECT_TRUE(coreRuns(DemoSubscription::kNode3)) << "the changed profile runs";
    // The second node is not the group's default, so finding it selected after the change means
    // the choice was carried over.
    EXPECT_EQ(clash.proxyEntry(group).value(QStringLiteral("now")), second);
    EXPECT_EQ(clash.nowProxyName(), second);
    EXPECT_TRUE(cachedDocument().contains(QString::fromUtf8(DemoSubscription::kNode3)));
}

// A restart starts the core from the cached profile with each group's first
// member; the choice made before is made again.
TEST_F(ClashSubscriptionTest, TheChosenNodeSurvivesARestart)
{
    const QString url = demo.subscriptionUrl();
    const QString group = QString::fromUtf8(DemoSubscription::kGroup);
    const QString second = QString::fromUtf8(DemoSubscription::kNode2);
    {
        // The reference is confined to this block because the service behind it is destroyed at
        // the end.
        ClashService& clash = startService();
        ASSERT_TRUE(runTask(clash.addProfileWithCache(url, cache)));
        runTask(clash.reload());
        ASSERT_TRUE(clash.changeProxy(group, second));
        runTask(clash.reload()); // caches the groups with the choice
        service.reset();
    }
    // The provider now answers 500, so the restarted service has to get its profile from the
    // cache.
    demo.panel().setSwitch({{"reset", true}, {"subscription", {{"status", 500}}}});
    ClashService& restarted = createService();
    ASSERT_EQ(runTask(restarted.init()), &restarted);
    // The log line reports that the cached proxies were loaded. Checking the core before that
    // could still find the group on its first member.
    ASSERT_TRUE(waitUntil(
        [&] { return log.contains(QStringLiteral("缓存代理信息加载成功，节点立即可用")); }));
    EXPECT_EQ(coreProxies()[DemoSubscription::kGroup]["now"], second.toStdString());
    EXPECT_TRUE(
        log.contains(QStringLiteral("保持已选节点: ") + group + QStringLiteral(" -> ") + second));
    // Lets the refresh that init started come to its end before the test is torn down.
    EXPECT_TRUE(waitForBackgroundRefresh(restarted));
}

TEST_F(ClashSubscriptionTest, TheServersHeadersDriveTheRefresh)
{
    const QString url = demo.subscriptionUrl();
    ClashService& clash = startService();
    // reloadProxies is called without a URL and finds it in the shared application state.
    constantState().subUrl = url;
    QSignalSpy usage(&clash, &ClashService::serverUsageReported);
    struct Case
    {
        const char* name;
        Json headers;
        qint64 periodMs;
    };
    // The header gives hours: "1" becomes 3,600,000 ms, while "0.001" would be 3.6 seconds and is
    // raised to the minimum. A header that is absent or not a number gives the default of 12
    // hours, 43,200,000 ms.
    const Case cases[] = {
        {"the demo's own", Json::object(), 24 * 3600'000LL},
        {"one hour", {{"profile-update-interval", "1"}}, 3600'000LL},
        {"never faster than once a minute",
         {{"profile-update-interval", "0.001"}},
         RefreshSchedule::kMinimumMs},
        {"not said", {{"profile-update-interval", nullptr}}, 12 * 3600'000LL},
        {"nonsense", {{"profile-update-interval", "soon"}}, 12 * 3600'000LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        demo.setSubscriptionSwitch({{"headers", c.headers}});
        ASSERT_TRUE(runTask(clash.reloadProxies()));
        EXPECT_EQ(clash.subscriptionRefresh()->period(), c.periodMs);
        EXPECT_TRUE(clash.subscriptionRefresh()->isActive());
        EXPECT_EQ(clash.subscriptionRefresh()->nextDelay(), c.periodMs);
    }
    ASSERT_GE(usage.count(), 1);
    // Takes the first argument of the latest signal, since each successful round may have reported
    // the usage again.
    const auto reported = usage.last().first().value<SubscriptionUsage>();
    EXPECT_EQ(reported.upload, 1610612736);
    // This value and the total below do not fit in 32 bits, so the counts must be kept in 64-bit
    // fields all the way from the header.
    EXPECT_EQ(reported.download, 25769803776);
    EXPECT_EQ(reported.total, 322122547200);
    EXPECT_TRUE(reported.expire.has_value());

    // A download that fails falls back to the cache, which keeps the period;
    // with nothing to fall back on, the next try backs off from a minute.
    demo.setSubscriptionSwitch({{"status", 500}});
    ASSERT_TRUE(runTask(clash.reloadProxies()));
    // Twelve hours is the period left by the last case above.
    EXPECT_EQ(clash.subscriptionRefresh()->nextDelay(), 12 * 3600'000LL);
    // A URL on a port that refuses connections, and one with no earlier download to fall back on.
    constantState().subUrl =
        QString::fromStdString(demo.panel().address(demo.panel().refusedPort())) +
        QStringLiteral("/sub");
    runTask(clash.reloadProxies());
    EXPECT_EQ(clash.subscriptionRefresh()->nextDelay(), RefreshSchedule::kMinimumMs);
    // A second failure in a row doubles the wait: one minute after the first, two after this one.
    runTask(clash.reloadProxies());
    EXPECT_EQ(clash.subscriptionRefresh()->nextDelay(), 2 * RefreshSchedule::kMinimumMs);
}

// A rule-list server that is down or never answers delays only the profile
// that needs it for the first time: the screens keep running, the loading
// indicator never waits on it, and the profile runs without that list.
TEST_F(ClashSubscriptionTest, ARuleListServerDownOrSilentNeverBlocksTheScreens)
{
    // Returning nullopt leaves the request without an answer, so the client is kept waiting
    // instead of getting an error.
    HttpTestServer silent([](const HttpTestServer::Request&) { return std::nullopt; });
    ASSERT_TRUE(silent.listen());
    const QByteArray profile = socksProfile(clash::test::freePort()) +
                               "rule-providers:\n"
                               "  down: {type: http, behavior: domain, url: http://127.0.0.1:" +
                               QByteArray::number(demo.panel().refusedPort()) +
                               "/down.yaml}\n"
                               "  silent: {type: http, behavior: classical, url: " +
                               silent.baseUrl().toUtf8() + "/silent.list}\n";
    QByteArray document = profile;
    // The generated profile already ends its rules with MATCH. That block is removed first,
    // because appending another would give the document two "rules" keys. QByteArray::replace does
    // nothing if the text is not found, so it must match the generated profile exactly.
    document.replace("rules:\n  - MATCH,Proxy\n", "");
    document += "rules:\n  - RULE-SET,down,REJECT\n  - RULE-SET,silent,DIRECT\n  - MATCH,Proxy\n";
    HttpTestServer panel([&](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{200, {}, document});
    });
    ASSERT_TRUE(panel.listen());
    ClashService& clash = startService();

    // The condition becomes true once the silent server has been asked, which marks the wait that
    // matters here. The watch has to exist before the download starts.
    const IndicatorWatch watch(*loading, [&] { return !silent.requests().isEmpty(); });
    EXPECT_TRUE(
        runTask(clash.addProfileWithCache(panel.baseUrl() + QStringLiteral("/sub"), cache)));
    EXPECT_FALSE(watch.shownWhileWaiting());
    // Ticks counted during the wait show that the event loop kept running, without which a hidden
    // indicator would prove little.
    EXPECT_GT(watch.ticks(), 10);
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider down has no payload")));
    EXPECT_TRUE(log.contains(QStringLiteral("rule provider silent has no payload")));
    EXPECT_TRUE(coreRuns("node-1"));
}
