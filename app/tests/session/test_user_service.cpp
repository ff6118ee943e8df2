/*
 * Exercises the user service against the demo provider: the signed-in decision, the fall-back from
 * network to cache, logout, registration and the timed refreshes. Tests that start from stored
 * state first save a token and cached records, set the network state or an endpoint's delay, and
 * only then register the service and run init, because init depends on these. Background work is
 * observed by polling state or log lines, and provider delays are chosen around the service's time
 * limits. Cached records differ from the provider's, so an assertion can tell which source
 * answered.
 */
#include "base/service_registry.h"
#include "constant/constant.h"
#include "service/panel/panel_proxy.h"
#include "service/refresh_schedule.h"
#include "service/subscription_result.h"
#include "session_fixture.h"
#include "translation/clash_translation.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

using UserServiceTest = SessionFixture;

// Given an address other than kEmail, the record can be told from the provider's.
UserInfo cachedUser(const char* email)
{
    UserInfo info;
    info.email = QString::fromLatin1(email);
    info.uuid = QStringLiteral("0a1b2c3d-cached-uuid");
    return info;
}

// The URL lacks the path the provider's subscription URLs carry, so tests can tell the two apart.
// It is built afresh with equal values on each call, which lets it serve as the expected value
// too.
Subscribe cachedSubscribe()
{
    Subscribe subscribe;
    subscribe.subscribeUrl = QStringLiteral("http://127.0.0.1:9/sub?token=cached");
    subscribe.plan = nlohmann::ordered_json{{"name", "标准版"}};
    return subscribe;
}

// The signed-in decision in each combination of stored token, cache and network.
TEST_F(UserServiceTest, IsLoginMatrix)
{
    // Refused stands for a saved text the provider does not accept as a token.
    enum class Token { None, Demo, Refused };
    enum class UserCache { None, Record, Garbage };
    enum class Network { Up, Down, Slow };
    struct Case
    {
        const char* name;
        Token token;
        UserCache userCache;
        bool subscribeCached;
        Network network;
        bool expected;
        const char* logLine; // empty: none expected
    };
    // Without a token the answer is false even with both records cached. Cached user info is
    // enough for true offline, and its text need not be readable. With no user info cached, the
    // provider's answer decides; if the request fails or the token is refused, a cached
    // subscription still gives true. With neither record, a failed or timed-out request gives
    // false.
    const Case cases[] = {
        {"no token", Token::None, UserCache::Record, true, Network::Up, false, ""},
        {"cached user info, offline", Token::Refused, UserCache::Record, false, Network::Down, true,
         "使用缓存判断登录状态：已登录"},
        {"unreadable cached user info still counts", Token::Refused, UserCache::Garbage, false,
         Network::Down, true, "使用缓存判断登录状态：已登录"},
        {"panel answers", Token::Demo, UserCache::None, false, Network::Up, true, ""},
        {"offline with a cached subscription", Token::Refused, UserCache::None, true, Network::Down,
         true, "基于缓存订阅信息判断为已登录（离线模式）"},
        {"offline with nothing cached", Token::Refused, UserCache::None, false, Network::Down,
         false,
         "网络验证失败，但保持登录状态用于离线使用: Unable to get API URL for endpoint: user_info"},
        {"refused token with a cached subscription", Token::Refused, UserCache::None, true,
         Network::Up, true, "基于缓存订阅信息判断为已登录（离线模式）"},
        {"panel slower than 5 s", Token::Demo, UserCache::None, false, Network::Slow, false,
         "获取用户信息超时"},
    };
    // Fetched while the fixture's network is still up, as some cases switch it off.
    const QString demo = demoToken();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The registry owns the previous case's services, among them a user service that remembers
        // its answer. Clearing it also ends the cache service, so the pointer is set anew.
        ServiceRegistry::instance().clear();
        auto created = std::make_unique<SubscriptionCacheService>(store);
        cache = created.get();
        ServiceRegistry::instance().put(std::move(created));
        for (const QString& key : store.keys())
            runTask(store.remove(key));
        runTask(tokenStore().remove());
        panel.resetSwitches();
        // The captured lines are shared by the cases; without this an earlier case's line could
        // satisfy the check below.
        log.clear();

        if (c.token != Token::None)
            runTask(tokenStore().save(c.token == Token::Demo ? demo : QStringLiteral("refused")));
        if (c.userCache == UserCache::Record)
            runTask(cache->cacheUserInfo(cachedUser("cached@corvel.local")));
        if (c.userCache == UserCache::Garbage)
            setPreference("cached_user_info", QStringLiteral("{not json"));
        if (c.subscribeCached)
            runTask(cache->cacheSubscribeInfo(cachedSubscribe()));
        if (c.network == Network::Down)
            networkDown();
        else
            networkUp();
        // The 8 s delay exceeds the 5 s the decision waits. The 500 for get_sub keeps init from
        // obtaining a subscription, which could make the answer true, as in the offline case with
        // a cached one.
        if (c.network == Network::Slow)
            panel.setSwitch({{"user_info", {{"delay_ms", 8000}}}, {"get_sub", {{"status", 500}}}});

        UserService& users = registerUserService();
        runTask(users.init());
        const bool answer = runTask(users.isLogin());
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(users.loginState(), c.expected);
        if (*c.logLine)
            EXPECT_TRUE(log.contains(QString::fromUtf8(c.logLine)))
                << log.lines().join(u'\n').toStdString();
        // Without a token the decision logs no login state at all, though both records are cached.
        if (c.token == Token::None)
            EXPECT_FALSE(log.contains(QStringLiteral("登录状态")));
        // Compares through std::string because two char pointers would compare addresses. The
        // provider's answer has to fill the cache for later starts.
        if (c.name == std::string("panel answers"))
            EXPECT_TRUE(cache->isUserInfoCacheValid());
        EXPECT_FALSE(log.contains(demo));
    }
}

TEST_F(UserServiceTest, TheAnswerIsRememberedUntilCleared)
{
    runTask(tokenStore().save(demoToken()));
    // A token, no network and nothing cached give false; the point is that this false is kept.
    networkDown();
    UserService& users = registerUserService();
    runTask(users.init());
    EXPECT_FALSE(runTask(users.isLogin()));

    networkUp();
    // An empty log afterwards shows that the second call returned the kept answer without new
    // work.
    log.clear();
    EXPECT_FALSE(runTask(users.isLogin()));
    EXPECT_TRUE(log.lines().isEmpty());

    // Forgets the decision but not the token, so with the network up the next call gets true.
    users.clearLoginState();
    EXPECT_TRUE(runTask(users.isLogin()));
}

// After init: the user info about 2 s later, the page addresses 3 s after that.
TEST_F(UserServiceTest, BackgroundRefreshFollowsInit)
{
    runTask(tokenStore().save(demoToken()));
    UserService& users = registerUserService();
    QSignalSpy userInfoSpy(&users, &UserService::userInfoChanged);
    QSignalSpy trafficSpy(&users, &UserService::trafficUrlChanged);

    runTask(users.init());
    // The bounds below, 1900 and 2900 ms against delays of about 2 s and 3 s, leave 100 ms for the
    // gap between a timer's start and the moment it is measured from.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(users.subscribe().has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("网络获取订阅信息成功")));
    EXPECT_FALSE(users.userInfo().has_value());

    ASSERT_TRUE(waitUntil([&] { return users.userInfo().has_value(); }, 20000));
    const qint64 userInfoAt = clock.elapsed();
    ASSERT_TRUE(waitUntil([&] { return trafficSpy.count() > 0; }, 20000));
    const qint64 urlsAt = clock.elapsed();
    // Timers never fire early, so lower bounds hold on any machine.
    EXPECT_GE(userInfoAt, 1900);
    EXPECT_GE(urlsAt - userInfoAt, 2900);

    EXPECT_EQ(users.userInfo()->email, QString::fromLatin1(kEmail));
    const QString api = address(panel.apiPort());
    EXPECT_EQ(users.orderUrl(), api + QStringLiteral("/#/order"));
    EXPECT_EQ(users.ticketUrl(), api + QStringLiteral("/#/ticket"));
    EXPECT_EQ(users.walletUrl(), api + QStringLiteral("/#/profile"));
    EXPECT_EQ(users.inviteUrl(), api + QStringLiteral("/#/invite"));
    EXPECT_EQ(users.trafficUrl(), api + QStringLiteral("/#/traffic"));
    EXPECT_TRUE(log.contains(QStringLiteral("URL加载完成")));
    EXPECT_TRUE(log.contains(QStringLiteral("userInfo: {\"email\":\"demo@corvel.local\"")));
    // The account's uuid and the subscription's secret stay out of the log.
    ASSERT_TRUE(users.userInfo()->uuid.has_value());
    EXPECT_FALSE(log.contains(*users.userInfo()->uuid));
    ASSERT_TRUE(users.subscribe()->token.has_value());
    EXPECT_FALSE(log.contains(*users.subscribe()->token));
}

TEST_F(UserServiceTest, CachedUserInfoFirstThenThePanels)
{
    runTask(tokenStore().save(demoToken()));
    runTask(cache->cacheUserInfo(cachedUser("old@corvel.local")));
    UserService& users = registerUserService();
    runTask(users.init());

    // Returns the cached record first and leaves the request to the provider to run on in the
    // background.
    const std::optional<UserInfo> first = runTask(users.getUserInfo());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->email, QStringLiteral("old@corvel.local"));
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存的用户信息")));

    // The log line marks the end of the update; memory and cache have both taken the provider's
    // record by then.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("后台更新用户信息成功")); }));
    EXPECT_EQ(users.userInfo()->email, QString::fromLatin1(kEmail));
    EXPECT_EQ(runTask(cache->getCachedUserInfo())->email, QString::fromLatin1(kEmail));
    // Answered from memory, which keeps its record.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(runTask(users.getUserInfo())->email, QString::fromLatin1(kEmail));
    // Answers must be copies of the record: one moved out would leave this empty.
    EXPECT_EQ(users.userInfo()->email, QString::fromLatin1(kEmail));
}

TEST_F(UserServiceTest, OfflineInitTakesTheCachedSubscription)
{
    // The token would be refused, but no address can be found to send it to, so the cached record
    // is used.
    runTask(tokenStore().save(QStringLiteral("refused")));
    runTask(cache->cacheSubscribeInfo(cachedSubscribe()));
    networkDown();
    UserService& users = registerUserService();
    runTask(users.init());
    ASSERT_TRUE(users.subscribe().has_value());
    EXPECT_EQ(users.subscribe()->subscribeUrl, cachedSubscribe().subscribeUrl);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "网络获取订阅失败: Unable to get API URL for endpoint: get_sub，尝试使用缓存")));
    EXPECT_TRUE(log.contains(QStringLiteral("使用缓存的订阅信息")));
}

TEST_F(UserServiceTest, LogoutEndsTheSessionAndDeletesItsCache)
{
    UserService& users = registerUserService();
    ASSERT_TRUE(runTask(users.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)))
                    .isSuccess);
    runTask(users.init());
    ASSERT_TRUE(runTask(users.isLogin()));
    ASSERT_TRUE(runTask(users.getUserInfo()).has_value());
    ASSERT_TRUE(cache->isUserInfoCacheValid());

    EXPECT_TRUE(runTask(users.logout()));
    EXPECT_FALSE(users.getToken().has_value());
    EXPECT_FALSE(users.userInfo().has_value());
    EXPECT_FALSE(users.subscribe().has_value());
    EXPECT_FALSE(runTask(tokenStore().load()).has_value());
    EXPECT_FALSE(cache->isUserInfoCacheValid());
    EXPECT_FALSE(runTask(cache->getCachedSubscribeInfo()).has_value());
    // Logout leaves the remembered decision alone; a new service or clearLoginState is what makes
    // it decide afresh.
    EXPECT_EQ(users.loginState(), true) << "the run's decision stays";

    // The next run (a fresh service) starts signed out.
    ServiceRegistry::instance().clear();
    // The new services share just the preference and credential stores with the old session, so a
    // leftover in either could show up as signed in.
    auto created = std::make_unique<SubscriptionCacheService>(store);
    cache = created.get();
    ServiceRegistry::instance().put(std::move(created));
    UserService& next = registerUserService();
    runTask(next.init());
    EXPECT_FALSE(runTask(next.isLogin()));
}

// Answers still on their way at logout belong to the ended session: neither
// the user info nor the subscription comes back, in memory or in the cache.
TEST_F(UserServiceTest, AnswersForAnEndedSessionAreDropped)
{
    UserService& users = registerUserService();
    ASSERT_TRUE(runTask(users.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)))
                    .isSuccess);
    runTask(users.init());
    // Long enough for logout to overtake the answer; set after init, so init's own requests are
    // not held up.
    panel.setSwitch({{"user_info", {{"delay_ms", 1500}}}});
    auto pending = users.getUserInfo();
    EXPECT_TRUE(runTask(users.logout()));
    EXPECT_FALSE(runTask(std::move(pending)).has_value());
    // The refresh init scheduled comes due after the logout too; it finds no account.
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("userInfo: ")); }));
    EXPECT_TRUE(log.contains(QStringLiteral("userInfo: null")));
    EXPECT_FALSE(users.userInfo().has_value());
    EXPECT_FALSE(cache->isUserInfoCacheValid());
    EXPECT_FALSE(users.subscribe().has_value());
    EXPECT_FALSE(runTask(cache->getCachedSubscribeInfo()).has_value());
}

// Start-up waits at most three seconds for the panel's subscription record
// when a cached one can stand in; the panel's answer replaces it later.
TEST_F(UserServiceTest, ASlowPanelStartsFromTheCachedSubscription)
{
    runTask(tokenStore().save(demoToken()));
    runTask(cache->cacheSubscribeInfo(cachedSubscribe()));
    // The 6 s delay outlasts the 3 s wait, so init returns with the cached record, and the answer
    // follows within the 15 s allowed below.
    panel.setSwitch({{"get_sub", {{"delay_ms", 6000}}}});
    UserService& users = registerUserService();
    runTask(users.init());
    ASSERT_TRUE(users.subscribe().has_value());
    EXPECT_EQ(users.subscribe()->subscribeUrl, cachedSubscribe().subscribeUrl)
        << "init did not wait for the panel";
    EXPECT_TRUE(log.contains(QStringLiteral("订阅信息获取较慢，先使用缓存，稍后后台更新")));

    ASSERT_TRUE(waitUntil(
        [&] { return users.subscribe()->subscribeUrl != cachedSubscribe().subscribeUrl; }, 15000));
    EXPECT_TRUE(
        users.subscribe()->subscribeUrl->contains(QStringLiteral("/api/v1/client/subscribe")));
    // The replacement must reach the cache too, or the next offline start would show the old
    // record.
    EXPECT_EQ(runTask(cache->getCachedSubscribeInfo())->subscribeUrl,
              users.subscribe()->subscribeUrl);
}

TEST_F(UserServiceTest, WithoutACachedRecordStartUpWaitsForThePanel)
{
    runTask(tokenStore().save(demoToken()));
    // A 4 s delay is past the 3 s limit, yet init must end with the provider's record: the limit
    // applies just when a cached one exists.
    panel.setSwitch({{"get_sub", {{"delay_ms", 4000}}}});
    UserService& users = registerUserService();
    runTask(users.init());
    ASSERT_TRUE(users.subscribe().has_value());
    EXPECT_TRUE(
        users.subscribe()->subscribeUrl->contains(QStringLiteral("/api/v1/client/subscribe")));
}

// While a screen holds it, the account is refreshed every ten minutes (backing
// off on failure); without the screen it stops.
TEST_F(UserServiceTest, AccountRefreshFollowsTheScreen)
{
    UserService& users = registerUserService();
    ASSERT_TRUE(runTask(users.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)))
                    .isSuccess);
    auto screen = std::make_unique<QObject>();
    users.keepAccountFresh(screen.get());
    EXPECT_TRUE(users.accountRefresh()->isActive());
    EXPECT_EQ(users.accountRefresh()->nextDelay(), UserService::kAccountRefreshMs);

    runTask(users.refreshAccount());
    ASSERT_TRUE(users.userInfo().has_value());
    ASSERT_TRUE(users.subscribe().has_value());
    EXPECT_EQ(users.subscribe()->email, QString::fromLatin1(kEmail));
    EXPECT_EQ(users.accountRefresh()->nextDelay(), UserService::kAccountRefreshMs);

    networkDown();
    runTask(users.refreshAccount());
    // The first failure sets the next delay to kMinimumMs instead of kAccountRefreshMs, and a
    // second one in a row doubles it.
    EXPECT_EQ(users.accountRefresh()->nextDelay(), RefreshSchedule::kMinimumMs);
    runTask(users.refreshAccount());
    EXPECT_EQ(users.accountRefresh()->nextDelay(), 2 * RefreshSchedule::kMinimumMs);

    // Destroying the object has to stop the schedule by itself; no stop call is made.
    screen.reset();
    EXPECT_FALSE(users.accountRefresh()->isActive());
}

// The usage a subscription server reports stands in only while the panel
// cannot be asked.
TEST_F(UserServiceTest, ServerUsageStandsInForAnUnreachablePanel)
{
    runTask(tokenStore().save(QStringLiteral("refused")));
    runTask(cache->cacheSubscribeInfo(cachedSubscribe()));
    networkDown();
    UserService& users = registerUserService();
    runTask(users.init());
    // The four numbers become u, d, transferEnable and expiredAt, in that order; the plan keeps
    // its cached value, and the merged record is cached again.
    users.useServerUsage(SubscriptionUsage{100, 200, 1000, 1790000000});
    ASSERT_TRUE(users.subscribe().has_value());
    EXPECT_EQ(users.subscribe()->u, 100);
    EXPECT_EQ(users.subscribe()->d, 200);
    EXPECT_EQ(users.subscribe()->transferEnable, 1000);
    EXPECT_EQ(users.subscribe()->expiredAt, 1790000000);
    EXPECT_EQ(users.subscribe()->plan, cachedSubscribe().plan) << "the rest is kept";
    EXPECT_EQ(runTask(cache->getCachedSubscribeInfo())->u, 100);

    networkUp();
    // The token is changed in the running service too, as init is not run again.
    runTask(tokenStore().save(demoToken()));
    users.setToken(demoToken());
    auto screen = std::make_unique<QObject>();
    users.keepAccountFresh(screen.get());
    runTask(users.refreshAccount());
    // Taken after a successful refresh: from here the provider's figures count, so an upload of 1
    // reported by a server must not replace this one.
    const std::optional<qint64> panelUpload = users.subscribe()->u;
    users.useServerUsage(SubscriptionUsage{1, 2, 3, std::nullopt});
    EXPECT_EQ(users.subscribe()->u, panelUpload) << "the panel's answer wins";
}

TEST_F(UserServiceTest, RegistrationResults)
{
    struct Case
    {
        const char* name;
        QString email;
        QString password;
        QString invite;
        std::optional<QString> expected; // empty: success
    };
    const Case cases[] = {
        {"new account", QStringLiteral("new@corvel.local"), QStringLiteral("long-enough-1"),
         QString(), std::nullopt},
        {"with an invite code", QStringLiteral("invited@corvel.local"),
         QStringLiteral("long-enough-2"), QStringLiteral("CORVEL2026"), std::nullopt},
    };
    UserService& users = registerUserService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runTask(users.register_(c.email, c.password, c.invite)), c.expected);
    }
    // Refusals carry the panel's own message.
    const struct
    {
        const char* name;
        QString email;
        QString password;
        QString invite;
    } refusals[] = {
        {"taken e-mail", QString::fromLatin1(kEmail), QStringLiteral("long-enough-3"), QString()},
        {"short password", QStringLiteral("short@corvel.local"), QStringLiteral("x"), QString()},
        {"used-up invite code", QStringLiteral("late@corvel.local"),
         QStringLiteral("long-enough-4"), QStringLiteral("USEDUP")},
    };
    // Just the presence of a text is checked, because its wording is the provider's.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::optional<QString> message =
            runTask(users.register_(r.email, r.password, r.invite));
        ASSERT_TRUE(message.has_value());
        EXPECT_FALSE(message->isEmpty());
    }
    // A server error is the provider's trouble, not a refusal.
    panel.setSwitch({{"register", {{"status", 500}, {"message", nullptr}}}});
    // The 500 answer carries no message, so the service supplies its own translated text instead
    // of an empty one.
    EXPECT_EQ(runTask(users.register_(QStringLiteral("x@corvel.local"),
                                      QStringLiteral("long-enough-5"), QString())),
              ClashTranslations::instance().translate(PanelProxy::serverTroubleText()));
    EXPECT_FALSE(log.contains(QStringLiteral("long-enough-1")));
}

} // namespace
