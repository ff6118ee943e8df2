/*
 * Runs the subscription cache against a preference file in a scratch folder and against local
 * servers, and checks both what it returns and what it logs. Tests write through the service or
 * plant raw entries under its keys, then read the result back. A fetch hands its document to the
 * caller and leaves the stored one alone until a second call accepts it. Coroutines run to their
 * end inside runTask, so the checks after it see the finished state.
 */
#include "../session/log_capture.h"
#include "base/preference_store.h"
#include "http_test_server.h"
#include "service/subscription_cache_service.h"
#include "test_env.h"

#include <QCoro/QCoroTask>
#include <demo_panel_process.h>
#include <gtest/gtest.h>
#include <optional>

using corvel::demo::testing::DemoPanelProcess;

namespace {

class CacheTest : public ::testing::Test
{
protected:
    // The path needs the scratch folder and the cache needs the store, so both rely on the member
    // order below. The store is opened here, before a test body can reach it through the cache.
    CacheTest() : store(scratch.filePath(QStringLiteral("prefs.json"))), cache(store)
    {
        runTask(store.open());
    }

    void setText(const char* key, const QString& value)
    {
        runTask(store.setString(QString::fromLatin1(key), value));
    }
    QString text(const char* key) const
    {
        return store.getString(QString::fromLatin1(key)).value_or(QStringLiteral("<missing>"));
    }

    ScratchDir scratch;
    PreferenceStore store;
    SubscriptionCacheService cache;
    LogCapture log;
};

UserInfo sampleUser()
{
    UserInfo info;
    info.email = QStringLiteral("demo@corvel.local");
    // This value does not fit in 32 bits (at most 4294967295 unsigned), so a narrowing on the way
    // through JSON would show in the comparison.
    info.transferEnable = 322122547200;
    info.uuid = QStringLiteral("3f1c0a52-1111-4ccd-9e0b-5a8f2bf00000");
    info.lastLoginAt = 1760000000;
    return info;
}

TEST_F(CacheTest, RecordsSurviveTheTripThroughThePreferences)
{
    runTask(cache.cacheUserInfo(sampleUser()));
    const std::optional<UserInfo> user = runTask(cache.getCachedUserInfo());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->toJson(), sampleUser().toJson());
    EXPECT_TRUE(store.getInt(QStringLiteral("cached_user_info_update")).has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("用户信息已缓存")));

    Subscribe subscribe;
    subscribe.subscribeUrl = QStringLiteral("http://127.0.0.1:1/api/v1/client/subscribe?token=x");
    // The plan has to survive as a whole JSON tree. Pairs led by a text become an object, while
    // {1, 2} becomes the array [1, 2].
    subscribe.plan = nlohmann::ordered_json{{"name", "标准版"}, {"extra", {1, 2}}};
    subscribe.expiredAt = 1790000000;
    runTask(cache.cacheSubscribeInfo(subscribe));
    const std::optional<Subscribe> back = runTask(cache.getCachedSubscribeInfo());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toJson(), subscribe.toJson());
    EXPECT_TRUE(log.contains(QStringLiteral("订阅信息已缓存")));

    const nlohmann::ordered_json proxies = {{"proxies", {{"GLOBAL", {{"now", "HK"}}}}}};
    runTask(cache.cacheProxiesData(proxies));
    EXPECT_EQ(runTask(cache.getCachedProxiesData()), proxies);
    EXPECT_TRUE(store.getInt(QStringLiteral("cached_proxies_update")).has_value());
}

// A new store has none of the keys. The getters must treat that as normal, which is why the last
// check wants no log line with 失败 (failed).
TEST_F(CacheTest, NothingStoredReadsAsEmpty)
{
    EXPECT_FALSE(runTask(cache.getCachedUserInfo()).has_value());
    EXPECT_FALSE(runTask(cache.getCachedSubscribeInfo()).has_value());
    EXPECT_FALSE(runTask(cache.getCachedProxiesData()).has_value());
    EXPECT_FALSE(cache.isUserInfoCacheValid());
    EXPECT_FALSE(cache.getCachedConfigContent().has_value());
    // The current proxy is the empty text, not empty.
    ASSERT_TRUE(cache.getCachedCurrentProxy().has_value());
    EXPECT_TRUE(cache.getCachedCurrentProxy()->isEmpty());

    runTask(cache.cacheCurrentProxy(QStringLiteral("香港 01")));
    EXPECT_EQ(cache.getCachedCurrentProxy(), QStringLiteral("香港 01"));
    EXPECT_TRUE(log.contains(QStringLiteral("当前代理已缓存: 香港 01")));
    EXPECT_TRUE(log.lines().filter(QStringLiteral("失败")).isEmpty());
}

// A bad entry gives empty with an error line and stays stored.
TEST_F(CacheTest, CorruptEntriesGiveEmptyAndStayStored)
{
    struct Case
    {
        const char* text;
        const char* why;
    };
    // Each text goes under both keys, so both readers must refuse it. The last two are valid JSON
    // objects that fail on the type of one field: "1073741824" is not converted to a number, nor
    // 1.5 to a text.
    const Case cases[] = {
        {"not json {", "not JSON"},
        {"[1, 2]", "not an object"},
        {R"({"transfer_enable": "1073741824"})", "a text where an integer belongs"},
        {R"({"email": 1.5})", "a number where a text belongs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Without this, an error line from the case before would satisfy the log checks.
        log.clear();
        setText("cached_user_info", QString::fromUtf8(c.text));
        setText("cached_subscribe", QString::fromUtf8(c.text));
        EXPECT_FALSE(runTask(cache.getCachedUserInfo()).has_value());
        EXPECT_FALSE(runTask(cache.getCachedSubscribeInfo()).has_value());
        EXPECT_TRUE(log.contains(QStringLiteral("读取缓存的用户信息失败")));
        EXPECT_TRUE(log.contains(QStringLiteral("读取缓存的订阅信息失败")));
        // Any non-empty text counts as cached user info; it is not parsed.
        EXPECT_TRUE(cache.isUserInfoCacheValid());
        EXPECT_EQ(text("cached_user_info"), QString::fromUtf8(c.text));
    }

    setText("cached_proxies_data", QStringLiteral("[\"GLOBAL\"]"));
    EXPECT_FALSE(runTask(cache.getCachedProxiesData()).has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("读取缓存的代理节点数据失败")));
}

// An entry of the wrong kind (an integer under a text key) is an error, not a crash.
TEST_F(CacheTest, EntriesOfTheWrongKindAreErrors)
{
    for (const char* key : {"cached_user_info", "cached_current_proxy", "cached_config_content"})
        runTask(store.setInt(QString::fromLatin1(key), 42));
    // The entry exists but does not count as valid: the check wants a non-empty text, and 42 is an
    // integer.
    EXPECT_FALSE(cache.isUserInfoCacheValid());
    EXPECT_FALSE(runTask(cache.getCachedUserInfo()).has_value());
    EXPECT_FALSE(cache.getCachedCurrentProxy().has_value());
    EXPECT_FALSE(cache.getCachedConfigContent().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("读取缓存的当前代理失败")));
    EXPECT_TRUE(log.contains(QStringLiteral("读取缓存的配置内容失败")));
}

// The subscription download against the demo provider: network first, the
// document of the same address as fallback.
class DownloadTest : public CacheTest
{
protected:
    QString at(const std::string& path) const
    {
        return QString::fromStdString(DemoPanelProcess::address(panel.panelPort()) + path);
    }
    // Stores document and address in one write, past the service, so a test can set up a pair that
    // no download led to.
    void prime(const QString& content, const QString& url)
    {
        runTask(store.setMany({{QStringLiteral("cached_config_content"), content},
                               {QStringLiteral("cached_subscribe_url"), url}}));
    }

    DemoPanelProcess panel;
};

TEST_F(DownloadTest, NetworkFirstThenTheCacheOfTheSameAddress)
{
    // This port takes no connection, so the request fails before there is an HTTP status. The
    // token is what the log is searched for at the end.
    const QString refused = QString::fromStdString(DemoPanelProcess::address(panel.refusedPort()) +
                                                   "/sub?token=s3cr3t");
    // contentOrError is the expected document when success is true and the whole error text when
    // it is false. fromCache tells a fallback from a live answer, since both count as success.
    struct Case
    {
        const char* name;
        std::optional<std::pair<QString, QString>> cached; // content, address
        QString url;
        bool success;
        bool fromCache;
        QString contentOrError;
        QString logLine;
    };
    const QString docA = QStringLiteral("Corvel Pro demo download: doc-a\n");
    // The cached address is checked before the cached text. With nothing cached both are empty,
    // and the log names the address mismatch (缓存URL不匹配); only the last case, where the address
    // matches, gets as far as the empty content (缓存内容为空). A 204 counts as a failure although it is
    // in the 2xx range.
    const Case cases[] = {
        {"fresh download", std::nullopt, at("/download/doc-a"), true, false, docA,
         QStringLiteral("网络获取订阅成功")},
        {"404 falls back to the same address",
         std::pair{QStringLiteral("cached-404"), at("/__status/404")}, at("/__status/404"), true,
         true, QStringLiteral("cached-404"),
         QStringLiteral("网络获取失败: 网络请求错误，尝试使用缓存")},
        {"204 is a failure with its status",
         std::pair{QStringLiteral("cached-204"), at("/__status/204")}, at("/__status/204"), true,
         true, QStringLiteral("cached-204"),
         QStringLiteral("网络获取失败: 网络请求失败: HTTP 204，尝试使用缓存")},
        {"no connection, same address", std::pair{QStringLiteral("cached-down"), refused}, refused,
         true, true, QStringLiteral("cached-down"), QStringLiteral("使用缓存订阅成功")},
        {"no connection, nothing cached", std::nullopt, refused, false, false,
         QStringLiteral("网络获取失败且无可用缓存: 网络连接失败"),
         QStringLiteral("缓存也不可用: 缓存URL不匹配")},
        {"another address cached", std::pair{docA, at("/download/doc-a")}, at("/__status/404"),
         false, false, QStringLiteral("网络获取失败且无可用缓存: 网络请求错误"),
         QStringLiteral("缓存也不可用: 缓存URL不匹配")},
        {"empty text cached", std::pair{QString(), at("/__status/404")}, at("/__status/404"), false,
         false, QStringLiteral("网络获取失败且无可用缓存: 网络请求错误"),
         QStringLiteral("缓存也不可用: 缓存内容为空")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // The store lives through all the cases, so the pair left by the one before is first
        // overwritten with empty texts, which stand for nothing cached.
        prime(QString(), QString());
        if (c.cached)
            prime(c.cached->first, c.cached->second);
        const SubscriptionResult result = runTask(cache.getSubscriptionConfig(c.url));
        EXPECT_EQ(result.isSuccess, c.success);
        EXPECT_EQ(result.fromCache, c.fromCache);
        if (c.success) {
            EXPECT_EQ(result.content, c.contentOrError);
            EXPECT_FALSE(result.error.has_value());
        } else {
            EXPECT_EQ(result.error, c.contentOrError);
            EXPECT_FALSE(result.content.has_value());
        }
        EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(u'\n').toStdString();
    }
    // The address's secret never reaches the log.
    EXPECT_FALSE(log.contains(QStringLiteral("s3cr3t")));
}

// A download is only a candidate: the cached document changes when the
// caller has had it accepted, and then with its address in one write.
TEST_F(DownloadTest, ADownloadIsCachedOnlyOnceAccepted)
{
    const QString url = at("/download/doc-a");
    prime(QStringLiteral("last good"), url);
    const SubscriptionResult result = runTask(cache.getSubscriptionConfig(url));
    ASSERT_TRUE(result.isSuccess);
    EXPECT_FALSE(result.fromCache);
    EXPECT_EQ(cache.getCachedConfigContent(), QStringLiteral("last good"));

    // This call is the acceptance. It takes the address again because document and address are
    // stored as a pair.
    runTask(cache._cacheSubscriptionContent(*result.content, url));
    EXPECT_TRUE(log.contains(QStringLiteral("订阅内容已缓存")));
    // What reached the disk, read by a fresh store.
    PreferenceStore reopened(store.filePath());
    runTask(reopened.open());
    EXPECT_EQ(reopened.getString(QStringLiteral("cached_config_content")), result.content);
    EXPECT_EQ(reopened.getString(QStringLiteral("cached_subscribe_url")), url);
    EXPECT_TRUE(reopened.getInt(QStringLiteral("cached_last_update")).has_value());
}

// A 200 with no body gives a content that is present but empty, so it is a success and does not
// fall back to the stored document, which stays as it was.
TEST_F(DownloadTest, AnEmptyBodyIsADownloadButNotCached)
{
    const QString url = at("/__status/200");
    prime(QStringLiteral("last good"), url);
    const SubscriptionResult result = runTask(cache.getSubscriptionConfig(url));
    ASSERT_TRUE(result.isSuccess);
    EXPECT_EQ(result.content, QString());
    EXPECT_EQ(text("cached_config_content"), QStringLiteral("last good"));
}

// Two acceptances at once: the cached document always belongs to the cached address.
TEST_F(DownloadTest, OverlappingAcceptancesKeepDocumentAndAddressTogether)
{
    for (int round = 0; round < 5; ++round) {
        const QString a = at("/download/doc-a");
        const QString b = at("/download/doc-b");
        // Both tasks exist before either is waited for, so their writes can overlap. Either may
        // win; what may not happen is the text of one beside the address of the other. Five rounds
        // give a bad interleaving more chances.
        auto first = cache._cacheSubscriptionContent(QStringLiteral("doc-a"), a);
        auto second = cache._cacheSubscriptionContent(QStringLiteral("doc-b"), b);
        runTask(std::move(first));
        runTask(std::move(second));
        const QString url = text("cached_subscribe_url");
        const QString content = text("cached_config_content");
        ASSERT_TRUE(url == a || url == b);
        EXPECT_EQ(content, url == a ? QStringLiteral("doc-a") : QStringLiteral("doc-b"));
    }
}

TEST_F(DownloadTest, ServerHeadersComeWithTheDownload)
{
    HttpTestServer server([](const HttpTestServer::Request&) {
        return std::optional<HttpTestServer::Reply>(HttpTestServer::Reply{
            200,
            {{"Profile-Update-Interval", "6"},
             {"subscription-userinfo",
              "upload=1024; download=2048; total=10737418240; expire=1790000000"}},
            "proxies: []\n"});
    });
    ASSERT_TRUE(server.listen());
    const SubscriptionResult result =
        runTask(cache.getSubscriptionConfig(server.baseUrl() + QStringLiteral("/sub")));
    ASSERT_TRUE(result.isSuccess);
    EXPECT_EQ(result.updateIntervalHours, 6.0);
    ASSERT_TRUE(result.usage);
    EXPECT_EQ(*result.usage, (SubscriptionUsage{1024, 2048, 10737418240, 1790000000}));

    // A fallback has no response to read headers from, and the interval received from the other
    // address just before must not be carried over.
    const QString down = QString::fromStdString(DemoPanelProcess::address(panel.refusedPort()));
    prime(QStringLiteral("cached"), down);
    const SubscriptionResult cached = runTask(cache.getSubscriptionConfig(down));
    EXPECT_TRUE(cached.fromCache);
    EXPECT_FALSE(cached.updateIntervalHours) << "the headers of a live download only";
}

TEST(SubscriptionHeadersTest, UsageAndIntervalAreReadTolerantly)
{
    struct UsageCase
    {
        const char* header;
        std::optional<SubscriptionUsage> usage;
    };
    // Names match in any letter case, and the space after a semicolon is optional. An expire that
    // is missing, blank or 0 gives no expiry. An unreadable field counts as 0 if another one is
    // usable: upload=x with total=5 gives 0, 0, 5. With no usable field, as in upload=-5, there is
    // no result.
    const UsageCase usages[] = {
        {"upload=1; download=2; total=3; expire=4", SubscriptionUsage{1, 2, 3, 4}},
        {"Upload=1;Download=2;Total=3", SubscriptionUsage{1, 2, 3, std::nullopt}},
        {"upload=1; download=2; total=3; expire=", SubscriptionUsage{1, 2, 3, std::nullopt}},
        {"upload=1; download=2; total=3; expire=0", SubscriptionUsage{1, 2, 3, std::nullopt}},
        {"upload=x; total=5", SubscriptionUsage{0, 0, 5, std::nullopt}},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"upload=-5", std::nullopt},
    };
    for (const UsageCase& c : usages) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(SubscriptionUsage::parse(c.header), c.usage);
    }
    struct IntervalCase
    {
        const char* header;
        std::optional<double> hours;
    };
    // Only a finite number above zero is an interval; surrounding spaces are ignored and fractions
    // kept. The text inf names a number, but not a finite one, so it is refused just like soon.
    const IntervalCase intervals[] = {
        {"24", 24.0},       {" 0.5 ", 0.5},         {"0", std::nullopt},   {"-3", std::nullopt},
        {"", std::nullopt}, {"soon", std::nullopt}, {"inf", std::nullopt},
    };
    for (const IntervalCase& c : intervals) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(parseUpdateInterval(c.header), c.hours);
    }
}

// The entries belong to the account that signed in: another account's
// sign-in, or a sign-out, clears them; other preferences stay.
TEST_F(CacheTest, AccountEntriesBelongToOneAccount)
{
    // Writes one entry of each kind that belongs to an account. holdsAccountData looks for the
    // same four, so a new kind has to go into both.
    const auto fill = [&] {
        runTask(cache.cacheUserInfo(sampleUser()));
        runTask(
            cache._cacheSubscriptionContent(QStringLiteral("proxies: []"), QStringLiteral("u")));
        runTask(cache.cacheCurrentProxy(QStringLiteral("节点 01")));
        runTask(cache.cacheProxiesData(
            nlohmann::ordered_json{{"proxies", nlohmann::ordered_json::object()}}));
    };
    // False only when all four are gone. The current proxy is tested for empty text, because an
    // absent entry reads as the empty text rather than as no value.
    const auto holdsAccountData = [&] {
        return cache.isUserInfoCacheValid() || cache.getCachedConfigContent().has_value() ||
               !cache.getCachedCurrentProxy().value_or(QString()).isEmpty() ||
               runTask(cache.getCachedProxiesData()).has_value();
    };
    runTask(store.setBool(QStringLiteral("dark_theme"), true));
    fill();
    runTask(cache.bindAccount(QStringLiteral("a@corvel.local")));
    EXPECT_FALSE(holdsAccountData()) << "data of an unknown owner is not kept";

    fill();
    // The leading space and the capitals must not make this a different account from the one bound
    // above.
    runTask(cache.bindAccount(QStringLiteral(" A@Corvel.Local")));
    EXPECT_TRUE(holdsAccountData()) << "the same account signing in again keeps its data";

    runTask(cache.bindAccount(QStringLiteral("b@corvel.local")));
    EXPECT_FALSE(holdsAccountData());

    fill();
    runTask(cache.clearAccountData());
    EXPECT_FALSE(holdsAccountData());
    EXPECT_FALSE(store.containsKey(QStringLiteral("cached_account")));
    EXPECT_EQ(store.getBool(QStringLiteral("dark_theme")), true);
}

// Given up after the connect limit, not the system's two minutes.
TEST_F(DownloadTest, AHostThatNeverConnectsIsAConnectTimeout)
{
    // The attempt neither succeeds nor is refused, so a time limit has to end it. Nothing is
    // cached to fall back on, and the timeout therefore comes out as the final error (连接超时,
    // connect timeout).
    const QString url = QString::fromStdString(DemoPanelProcess::address(panel.blackholePort()) +
                                               "/api/v1/client/subscribe?token=s3cr3t");
    const SubscriptionResult result = runTask(cache.getSubscriptionConfig(url));
    EXPECT_FALSE(result.isSuccess);
    EXPECT_EQ(result.error, QStringLiteral("网络获取失败且无可用缓存: 连接超时"));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cr3t")));
}

TEST_F(DownloadTest, AStalledAnswerIsAReceiveTimeout)
{
    // The page is held back for 12 s, so the receive limit has to be shorter than that for this
    // test to pass. The connection itself is made, hence 接收超时 (receive timeout) and not the
    // connect one.
    panel.setSwitch({{"page", {{"delay_ms", 12000}}}});
    const SubscriptionResult result = runTask(cache.getSubscriptionConfig(at("/")));
    EXPECT_FALSE(result.isSuccess);
    EXPECT_EQ(result.error, QStringLiteral("网络获取失败且无可用缓存: 接收超时"));
}

} // namespace
