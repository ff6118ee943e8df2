/*
 * Runs the login page's own calls against a demo provider and checks the text they return, where
 * nullopt means there is nothing to show. Switches set on driver.panel() make the provider slow,
 * broken or impossible to find, and runTask() carries an asynchronous call to its end. What the
 * return value can't tell is read elsewhere: the stored token, the toasts, the addresses handed to
 * the browser, the requests a local HTTP server has counted. The navigation tests at the end swap
 * the real start steps for recorded ones, so that their order, and a page destroyed midway, can be
 * checked without a core.
 */
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "bean/subscribe.h"
#include "http_test_server.h"
#include "qml_driver.h"
#include "screen/login/core_service_starter.h"
#include "screen/login/login_page_state.h"
#include "screen/login/navigator.h"
#include "service/panel/panel_proxy.h"
#include "service/panel/user_service.h"
#include "service/subscription_cache_service.h"
#include "ui/toast_service.h"
#include "url_recorder.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The message wins over the kind: with both given, invalidCredentials keeps the message's wording
// and not its own longer text. With neither, the result is the same general text that the unknown
// kind gives.
TEST(LoginFailureText, MessageFirstThenTheKindsText)
{
    const struct
    {
        std::optional<QString> message;
        std::optional<LoginErrorType> kind;
        const char* shown;
    } cases[] = {
        {QStringLiteral("邮箱或密码错误"), LoginErrorType::invalidCredentials, "邮箱或密码错误"},
        {std::nullopt, std::nullopt, "登录失败，请稍后重试"},
        {std::nullopt, LoginErrorType::invalidCredentials, "用户名或密码错误，请检查后重试"},
        {std::nullopt, LoginErrorType::networkError, "网络连接失败，请检查网络设置"},
        {std::nullopt, LoginErrorType::serverError, "服务器暂时不可用，请稍后重试"},
        {std::nullopt, LoginErrorType::accountDisabled, "账户已被禁用，请联系客服"},
        {std::nullopt, LoginErrorType::timeout, "请求超时，请检查网络连接"},
        {std::nullopt, LoginErrorType::unknown, "登录失败，请稍后重试"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(LoginPageState::failureText(LoginResult::failure(c.message, c.kind)),
                  QString::fromUtf8(c.shown));
    }
}

// The demo provider on loopback and the session services, no window.
class LoginPageStateTest : public ::testing::Test
{
protected:
    // Members are built before this body runs, so state already exists when prepareServices() is
    // called. The toast service is looked up after that call because the pointer find() returns is
    // used without a check.
    LoginPageStateTest()
    {
        driver.prepareServices();
        ServiceRegistry::instance().find<ToastService>()->setScreenPresent(true);
    }

    QStringList toasts() const
    {
        return ServiceRegistry::instance().find<ToastService>()->toasts();
    }
    // The address changes once a millisecond, so two calls within the same millisecond return the
    // same one. A caller that needs two accounts has to let time pass between the calls, as the
    // sign-up loop does by waiting for an answer.
    static QString freshEmail()
    {
        return QStringLiteral("new%1@corvel.local").arg(QDateTime::currentMSecsSinceEpoch());
    }

    // Declared before state, so the driver is built first and destroyed last.
    QmlDriver driver;
    LoginPageState state;
};

// The refused attempt has to come first: once the accepted one has stored a token, the check that
// none exists could no longer hold.
TEST_F(LoginPageStateTest, SignInAnswersWithThePanelsMessageOrStoresTheToken)
{
    const auto refused =
        runTask(state._authUser(QStringLiteral("demo@corvel.local"), QStringLiteral("wrong-one")));
    EXPECT_EQ(refused, QStringLiteral("邮箱或密码错误"));
    EXPECT_FALSE(driver.users().getToken());

    const auto accepted = runTask(
        state._authUser(QStringLiteral("demo@corvel.local"), QStringLiteral("corvel-demo-2026")));
    EXPECT_EQ(accepted, std::nullopt);
    EXPECT_TRUE(driver.users().getToken());
}

// The screen stops waiting at the limit, but the request goes on and its
// late success still signs the user in.
TEST_F(LoginPageStateTest, SignInLimitShowsTimeoutWhileTheRequestGoesOn)
{
    // The delay must stay well above the limit. With 2500 ms against 500 ms the page gives up
    // about two seconds before the reply, which leaves room to see that no token is stored yet.
    driver.panel().setSwitch({{"login", {{"delay_ms", 2500}}}});
    state.setSignInLimitMs(500);
    const auto answer = runTask(
        state._authUser(QStringLiteral("demo@corvel.local"), QStringLiteral("corvel-demo-2026")));
    EXPECT_EQ(answer, QStringLiteral("网络连接超时，请检查网络设置或稍后重试"));
    EXPECT_FALSE(driver.users().getToken());
    // No second sign-in is sent here, so a token that turns up can come from the first request
    // alone. The 20000 ms is an upper bound, not a fixed pause.
    EXPECT_TRUE(driver.waitUntil([&] { return driver.users().getToken().has_value(); }, 20000));
}

// A password under 8 characters never reaches the network.
TEST_F(LoginPageStateTest, ShortSignUpPasswordIsRefusedBeforeSending)
{
    // This server is here to count requests, not to be useful: had the sign-up looked for the
    // provider's address, the lookup would show up in requests(). The setting has to point at it
    // before the call is made.
    HttpTestServer discovery([](const HttpTestServer::Request&) {
        return HttpTestServer::Reply{500, {}, {}};
    });
    ASSERT_TRUE(discovery.listen());
    driver.setSetting(QStringLiteral("CORVEL_DISCOVERY_HOSTS"), discovery.baseUrl());
    // Seven characters, one short of the limit of 8; the sign-up cases below use eight, the
    // shortest length that passes.
    const auto answer = runTask(state._signupUser(freshEmail(), QStringLiteral("1234567"),
                                                  {{QStringLiteral("inviteCode"), QString()}}));
    EXPECT_EQ(answer, QStringLiteral("密码长度不能小于8位"));
    EXPECT_TRUE(discovery.requests().isEmpty());
}

TEST_F(LoginPageStateTest, SignUpRegistersThenSignsIn)
{
    const struct
    {
        QVariantMap extra;
        std::optional<QString> expected;
    } cases[] = {
        // An empty or missing invite code is sent as the empty text.
        {{{QStringLiteral("inviteCode"), QString()}}, std::nullopt},
        {{}, std::nullopt},
        {{{QStringLiteral("inviteCode"), QVariant()}}, std::nullopt},
        {{{QStringLiteral("inviteCode"), QStringLiteral("CORVEL2026")}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Without this, the token from the case before would satisfy the last check of the loop
        // even if this sign-up had not signed in.
        driver.users().clearToken();
        // A new address for each case, since the one before is already registered by then.
        const QString email = freshEmail();
        SCOPED_TRACE(email.toStdString());
        const auto answer = runTask(state._signupUser(email, QStringLiteral("12345678"), c.extra));
        EXPECT_EQ(answer, c.expected);
        EXPECT_TRUE(driver.users().getToken()) << "signed in at once";
    }
}

TEST_F(LoginPageStateTest, RefusedRegistrationReturnsThePanelsTextUnchanged)
{
    const auto answer =
        runTask(state._signupUser(freshEmail(), QStringLiteral("12345678"),
                                  {{QStringLiteral("inviteCode"), QStringLiteral("USEDUP")}}));
    // Has to be fatal: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->isEmpty());
    EXPECT_FALSE(driver.users().getToken());
}

// A provider that cannot be reached, or that answers with its web server's
// error page, is told in words of its own: never an exception's text.
TEST_F(LoginPageStateTest, ProviderTroubleIsToldInPlainWords)
{
    const QString unreachable =
        QStringLiteral("Cannot reach the provider, check the network and try again");
    // Taken from the proxy itself, so a change of its wording needs no change here, while the text
    // for an unreachable provider is spelled out above.
    const QString trouble = PanelProxy::serverTroubleText();
    struct Case
    {
        const char* name;
        Json switches;
        // Picks the call under test: true runs _signupUser, false runs _authUser with the demo
        // account.
        bool signUp;
        QString shown;
    };
    // Without any address first: later cases leave addresses cached.
    const Case cases[] = {
        {"sign-up without an address", {{"discovery", {{"down", true}}}}, true, unreachable},
        {"sign-in without an address", {{"discovery", {{"down", true}}}}, false, unreachable},
        {"sign-in answered 502", {{"login", {{"status", 502}}}}, false, trouble},
        {"sign-in answered an HTML page", {{"login", {{"body", "non_json"}}}}, false, trouble},
        {"sign-up answered 500", {{"register", {{"status", 500}}}}, true, trouble},
        {"sign-up answered an HTML refusal",
         {{"register", {{"status", 403}, {"body", "non_json"}}}},
         true,
         trouble},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the switches of the case before, so that a login status of 502, for instance,
        // can't still be in force when the HTML page is tested.
        driver.panel().resetSwitches();
        driver.panel().setSwitch(c.switches);
        const std::optional<QString> shown =
            c.signUp ? runTask(state._signupUser(freshEmail(), QStringLiteral("long-enough-1"), {}))
                     : runTask(state._authUser(QStringLiteral("demo@corvel.local"),
                                               QStringLiteral("corvel-demo-2026")));
        EXPECT_EQ(shown, c.shown);
    }
    // Checked once, after the loop, because the loop does not clear the token between its cases.
    EXPECT_FALSE(driver.users().getToken());
}

// _recoverPassword returns nullopt in both outcomes, so success has to be read from the browser's
// list and failure from the toast.
TEST_F(LoginPageStateTest, RecoveryOpensTheWebSiteOrSaysItIsUnknown)
{
    UrlRecorder browser;
    EXPECT_EQ(runTask(state._recoverPassword(QStringLiteral("demo@corvel.local"))), std::nullopt);
    // Fatal, because the next two lines index the first entry. They also check that the email
    // typed by the user does not end up in the address.
    ASSERT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(browser.opened[0].startsWith(QStringLiteral("http://127.0.0.1:")));
    EXPECT_FALSE(browser.opened[0].contains(QStringLiteral("demo@corvel.local")));

    driver.networkDown();
    EXPECT_EQ(runTask(state._recoverPassword(QStringLiteral("demo@corvel.local"))), std::nullopt);
    // Still 1: the entry from the first call remains, and the call without a network has added
    // none.
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(toasts().contains(QStringLiteral("无法获取官网地址，请稍后重试")));
}

// Only a web address goes to the browser: the address comes from the network.
TEST_F(LoginPageStateTest, RecoveryRefusesAddressesThatAreNotWebPages)
{
    UrlRecorder browser;
    // Replaces the discovery answer with well-formed JSON whose url has the file scheme, so the
    // refusal is due to the kind of address and not to a broken reply.
    driver.panel().setSwitch({{"discovery",
                               {{"body", "json"},
                                {"json",
                                 {{"url", "file:///etc/passwd"},
                                  {"cli_api", Json::array()},
                                  {"inner_api", Json::array()}}}}}});
    EXPECT_EQ(runTask(state._recoverPassword(QStringLiteral("demo@corvel.local"))), std::nullopt);
    EXPECT_TRUE(browser.opened.isEmpty());
    EXPECT_TRUE(toasts().contains(QStringLiteral("无法获取官网地址，请稍后重试")));
}

// Other success codes don't count: 204 is reported as not connected, just like 301 and 500. The
// probe is a static call, so no page or fixture is needed.
TEST(NetworkProbe, OnlyStatus200CountsAsConnected)
{
    const struct
    {
        int status;
        bool connected;
    } cases[] = {{200, true}, {204, false}, {301, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        HttpTestServer probe([&](const HttpTestServer::Request&) {
            return HttpTestServer::Reply{c.status, {}, {}};
        });
        ASSERT_TRUE(probe.listen());
        EXPECT_EQ(runTask(LoginPageState::_checkNetworkConnection(probe.baseUrl() + "/")),
                  c.connected);
        // Exactly one request also rules out a retry after a bad status, and makes the index on
        // the next line valid.
        ASSERT_EQ(probe.requests().size(), 1);
        EXPECT_EQ(probe.requests()[0].header("User-Agent"), QByteArray("Mozilla/5.0"));
    }
}

// Here there is no HTTP status at all, and the probe still has to answer false instead of letting
// an error out of the task.
TEST_F(LoginPageStateTest, ProbeWithoutConnectionCountsAsOffline)
{
    const QString refused =
        QString::fromStdString(QmlDriver::Panel::address(driver.panel().refusedPort()));
    EXPECT_FALSE(runTask(LoginPageState::_checkNetworkConnection(refused + "/")));
}

// The card is offered only with a token, a cached subscription and no
// connection; without both, no probe is sent at all.
TEST_F(LoginPageStateTest, OfflineCardNeedsTokenCacheAndNoNetwork)
{
    const struct
    {
        bool token;
        bool cached;
        int probeStatus; // 0: nobody answers
        bool shown;
        // Requests the probe server must have seen. In the case {true, true, 204} token and cache
        // are both there, so one probe goes out, and since 204 is not 200 the card is shown.
        int probes;
    } cases[] = {
        {true, true, 0, true, 1},   {true, true, 200, false, 1}, {true, true, 204, true, 1},
        {true, false, 0, false, 0}, {false, true, 0, false, 0},
    };
    auto* cache = ServiceRegistry::instance().find<SubscriptionCacheService>();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.token << c.cached << c.probeStatus);
        // Preferences last for the whole test, so the subscription cached by the first three cases
        // would otherwise still be there for {true, false}, which needs it gone.
        runTask(
            driver.preferences().remove(QString::fromLatin1(SubscriptionCacheService::kSubscribe)));
        if (c.token)
            driver.users().setToken(QStringLiteral("cached-token"));
        else
            driver.users().clearToken();
        // A subscription read from an empty object is enough, as what counts is that one is
        // cached, not what it holds.
        if (c.cached)
            runTask(cache->cacheSubscribeInfo(Subscribe::fromJson(Json::object())));
        HttpTestServer probe([&](const HttpTestServer::Request&) {
            return c.probeStatus ? std::optional(HttpTestServer::Reply{c.probeStatus, {}, {}})
                                 : std::nullopt;
        });
        ASSERT_TRUE(probe.listen());
        // Set anew in each round because each round has its own server, and after listen(), once
        // that server is up.
        driver.setSetting(QStringLiteral("CORVEL_NETWORK_PROBE_URL"), probe.baseUrl() + "/");
        // A new page per case, so that an offer made in one case can't be taken for the result of
        // the next.
        LoginPageState page;
        runTask(page._checkOfflineMode());
        EXPECT_EQ(page.showOfflineOption(), c.shown);
        EXPECT_EQ(probe.requests().size(), c.probes);
    }
}

// Records the order of the start steps; the core step takes a moment, as
// starting a real core does, and can run something meanwhile.
class RecordedSteps : public MainScreenSteps
{
public:
    QStringList calls;
    // Run from the event loop while startCoreService() is suspended; left empty, it is skipped.
    std::function<void()> whileStartingCore;

    QCoro::Task<void> startCoreService() override
    {
        calls << QStringLiteral("core");
        // A zero timer fires as soon as the event loop is back, well before the 50 ms below are
        // over, so the hook runs in the middle of the step and not before or after it.
        if (whileStartingCore)
            QTimer::singleShot(0, whileStartingCore);
        QTimer moment;
        moment.setSingleShot(true);
        moment.start(50);
        co_await moment;
    }
    // Finishes without suspending; co_return is what makes the body a coroutine.
    QCoro::Task<void> startPanelService() override
    {
        calls << QStringLiteral("plans");
        co_return;
    }
};

class NavigationTest : public LoginPageStateTest
{
protected:
    // MainScreenSteps is given a plain pointer to a member. That holds because steps is built
    // before this body runs and destroyed after the destructor's body has taken the pointer back.
    NavigationTest() { MainScreenSteps::setCurrent(&steps); }
    ~NavigationTest() override { MainScreenSteps::setCurrent(nullptr); }
    RecordedSteps steps;
};

TEST_F(NavigationTest, StartsTheCoreThenThePlansThenShowsTheMainScreen)
{
    LoginPageState shown;
    runTask(shown._navigateToMainScreen());
    EXPECT_EQ(steps.calls, (QStringList{QStringLiteral("core"), QStringLiteral("plans")}));
    EXPECT_EQ(Navigator::instance().currentScreen(), QStringLiteral("main"));
}

// The screen goes away while the core starts: no navigation follows.
TEST_F(NavigationTest, LeavingWhileTheCoreStartsSkipsTheNavigation)
{
    // Held by pointer so that the hook can destroy the page while its own coroutine is waiting.
    auto page = std::make_unique<LoginPageState>();
    steps.whileStartingCore = [&] { page.reset(); };
    // The hook can't fire before runTask() turns the event loop, so the task is already out of the
    // page and in this variable when the page is deleted.
    auto leaving = page->_navigateToMainScreen();
    runTask(std::move(leaving));
    EXPECT_EQ(page, nullptr);
    // The plans step still runs after the page is gone; it is just the change of screen that is
    // dropped.
    EXPECT_EQ(steps.calls, (QStringList{QStringLiteral("core"), QStringLiteral("plans")}));
    EXPECT_NE(Navigator::instance().currentScreen(), QStringLiteral("main"));
}

} // namespace
