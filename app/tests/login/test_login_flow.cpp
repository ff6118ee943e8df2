/*
 * Runs the client's login screens from launch to the main screen, with a demo provider answering
 * the requests. Each test gets its own QmlDriver through the fixture, prepares provider switches,
 * cached data or the network, and then types and clicks by the labels on screen. Results arrive
 * asynchronously, so the tests wait for a text, an item or a screen before they check details. The
 * order of preparation and launch matters: what the start itself must meet is set before
 * app.launch().
 */
#include "base/service_registry.h"
#include "main/app_exit.h"
#include "platform/tray_manager.h"
#include "qml_driver.h"
#include "screen/login/navigator.h"
#include "service/panel/user_service.h"
#include "url_recorder.h"

#include <QDateTime>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The real client against the demo provider, driven through its screens.
class LoginFlow : public ::testing::Test
{
protected:
    // Launches and waits for the login screen's form.
    void launchToLogin()
    {
        // ASSERT macros return from the function they stand in, so the helpers that use them
        // return void.
        app.launch();
        ASSERT_TRUE(app.waitForScreen(QStringLiteral("login"))) << shown();
        ASSERT_TRUE(app.waitFor(QStringLiteral("邮箱")));
    }
    // Needs the sign-in view on screen. It returns right after the click, so the caller waits for
    // the outcome, be it a message or the main screen.
    void signIn(const QString& email, const QString& password)
    {
        ASSERT_TRUE(app.type(QStringLiteral("邮箱"), email));
        ASSERT_TRUE(app.type(QStringLiteral("密码"), password));
        ASSERT_TRUE(app.click(QStringLiteral("登录")));
    }
    bool reachedMainScreen(int timeoutMs = 60000)
    {
        return app.waitUntil(
            [&] {
                // The screen's name and the window's size are polled together, so a test does not
                // go on between the change of screen and the resize.
                return Navigator::instance().currentScreen() == u"main" &&
                       app.window()->size() == QSize(800, 500);
            },
            timeoutMs);
    }
    // Joins the visible texts for failure messages, to tell which screen a timed-out wait was
    // stuck on.
    std::string shown() const { return app.visibleTexts().join(u'|').toStdString(); }

    QmlDriver app;
};

TEST_F(LoginFlow, FirstStartSignInOpensTheMainScreen)
{
    launchToLogin();
    EXPECT_EQ(app.window()->size(), QSize(400, 600));
    EXPECT_EQ(app.window()->minimumSize(), QSize(400, 600));
    EXPECT_TRUE(app.textShown(QStringLiteral("Corvel Pro")));
    // The keyboard starts in the e-mail field.
    QQuickItem* email = app.find(QStringLiteral("emailFieldInput"));
    ASSERT_NE(email, nullptr);
    EXPECT_TRUE(email->hasActiveFocus());

    signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("corvel-demo-2026"));
    ASSERT_TRUE(reachedMainScreen()) << shown();
    EXPECT_EQ(app.window()->minimumSize(), QSize(800, 500));
    EXPECT_TRUE(app.users().getToken());

    // Signing out leads back to a fresh login screen in the small window.
    Navigator::instance().showLogin();
    EXPECT_TRUE(app.waitForScreen(QStringLiteral("login")));
    EXPECT_EQ(app.window()->size(), QSize(400, 600));
    EXPECT_EQ(app.window()->minimumSize(), QSize(400, 600));
    EXPECT_TRUE(app.waitFor(QStringLiteral("邮箱")));
}

TEST_F(LoginFlow, WrongEntriesShowTheirMessages)
{
    launchToLogin();
    // Both entries break a rule, and both messages must show at once: the check does not stop at
    // the first bad field.
    signIn(QStringLiteral("not-an-email"), QStringLiteral("x"));
    EXPECT_TRUE(app.waitForText(QStringLiteral("邮箱格式不正确！"))) << shown();
    EXPECT_TRUE(app.textShown(QStringLiteral("密码太短！")));

    // These entries pass the form's own checks, so this refusal comes from the provider and shows
    // as a notice.
    signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("wrong-password"));
    EXPECT_TRUE(app.waitForText(QStringLiteral("邮箱或密码错误"))) << shown();
    EXPECT_TRUE(app.textShown(QStringLiteral("错误")));
    EXPECT_EQ(Navigator::instance().currentScreen(), QStringLiteral("login"));
    EXPECT_FALSE(app.users().getToken());
}

TEST_F(LoginFlow, SignUpWithTheInviteCodeStep)
{
    launchToLogin();
    ASSERT_TRUE(app.click(QStringLiteral("注册")));
    // The label 注册 first switches the view and later submits it. Waiting for the confirmation
    // field makes sure that the sign-up view is up before anything is typed.
    ASSERT_TRUE(app.waitFor(QStringLiteral("确认密码")));
    // The milliseconds make the address new on every run, so an account from an earlier run does
    // not get in the way.
    const QString email =
        QStringLiteral("flow%1@corvel.local").arg(QDateTime::currentMSecsSinceEpoch());
    ASSERT_TRUE(app.type(QStringLiteral("邮箱"), email));
    ASSERT_TRUE(app.type(QStringLiteral("密码"), QStringLiteral("flow-pass-1")));
    ASSERT_TRUE(app.type(QStringLiteral("确认密码"), QStringLiteral("flow-pass-1")));
    ASSERT_TRUE(app.click(QStringLiteral("注册")));

    ASSERT_TRUE(app.waitFor(QStringLiteral("邀请码(选填)"))) << shown();
    EXPECT_TRUE(app.textShown(QStringLiteral("请填写邀请码, 没有可留空")));
    ASSERT_TRUE(app.type(QStringLiteral("邀请码(选填)"), QStringLiteral("CORVEL2026")));
    ASSERT_TRUE(app.click(QStringLiteral("提交")));
    EXPECT_TRUE(app.waitForText(QStringLiteral("激活链接已发送"))) << shown();
    ASSERT_TRUE(reachedMainScreen()) << shown();
}

TEST_F(LoginFlow, ForgotPasswordSendsTheUserToTheWebSite)
{
    // Created before the click, so that the opened address is counted.
    UrlRecorder browser;
    launchToLogin();
    ASSERT_TRUE(app.click(QStringLiteral("忘记密码(可跳转到最新官网地址)")));
    ASSERT_TRUE(app.waitForText(QStringLiteral("重置密码")));
    ASSERT_TRUE(app.type(QStringLiteral("邮箱"), QStringLiteral("demo@corvel.local")));
    ASSERT_TRUE(app.click(QStringLiteral("去官网重置密码")));
    EXPECT_TRUE(app.waitForText(QStringLiteral("邮件已发送"))) << shown();
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_TRUE(app.find(QStringLiteral("登录"))) << "back on the sign-in view";
}

// A token and a cached subscription but no network: the login screen (as
// after a logout) offers the offline card, and its button signs in.
TEST_F(LoginFlow, OfflineCardSignsInFromTheCache)
{
    launchToLogin();
    UserService& users = app.users();
    // The order matters: init() needs the token and a working network to fill the cache, and only
    // then is the network cut.
    users.setToken(app.demoToken());
    runTask(users.init()); // caches the subscription
    app.networkDown();
    // The login screen already on display does not grow the card by itself. It appears after
    // showLogin() below.
    EXPECT_FALSE(app.find(QStringLiteral("离线使用")));

    Navigator::instance().showLogin();
    QQuickItem* offline = app.waitFor(QStringLiteral("离线使用"), 30000);
    ASSERT_TRUE(offline) << shown();
    EXPECT_TRUE(app.textShown(QStringLiteral("网络连接问题？")));
    EXPECT_TRUE(app.textShown(QStringLiteral("检测到本地有缓存数据，可以离线使用基本功能")));

    // A failed sign-in's notice and the sign-up switch stay clear of the
    // card: both end above its top edge, inside the window.
    signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("corvel-demo-2026"));
    // Found only once it shows.
    ASSERT_TRUE(app.waitFor(QStringLiteral("loginNotice"), 30000)) << shown();
    QQuickItem* card = app.find(QStringLiteral("offlineCard"));
    ASSERT_NE(card, nullptr);
    // The items may have different parents, so their edges are compared in scene coordinates.
    // There y grows downwards: an item at 300 with a height of 40 ends at 340 and fits above a
    // card that starts at 340 or lower.
    const qreal cardTop = card->mapToScene(QPointF(0, 0)).y();
    for (const char* name : {"loginNotice", "switchButton", "submitButton"}) {
        QQuickItem* item = app.find(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        const qreal bottom = item->mapToScene(QPointF(0, item->height())).y();
        EXPECT_LE(bottom, cardTop) << name << " is covered by the offline card";
    }

    // A second press while the offline start runs does nothing.
    app.click(offline);
    // A disabled item takes no mouse input, which is what makes a second press harmless.
    EXPECT_FALSE(offline->isEnabled()) << "busy until the start is over";
    ASSERT_TRUE(reachedMainScreen()) << shown();
}

// On a desktop without a tray the window minimises when closed, and offers
// "退出" itself.
TEST_F(LoginFlow, WithoutATrayTheWindowMinimisesAndOffersExit)
{
    // Set before the launch, so the window comes up already knowing that there is no tray.
    TrayManager::setAvailableForTests(false);
    // Empty until the exit is asked for, which keeps "not called" apart from exit code 0.
    std::optional<int> exitCode;
    AppExit::setProcessExit([&](int code) { exitCode = code; });
    launchToLogin();
    QQuickItem* exit = app.find(QStringLiteral("windowExitButton"));
    ASSERT_TRUE(exit && exit->isVisible());

    app.window()->close();
    // Closing must not hide the window: with no tray icon the user would have no way to bring it
    // back.
    EXPECT_TRUE(app.window()->isVisible());
    EXPECT_TRUE(app.window()->windowStates() & Qt::WindowMinimized);
    TrayManager::instance().dispatchActivation(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(app.window()->windowStates() & Qt::WindowMinimized);

    app.click(exit);
    EXPECT_TRUE(app.waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(exitCode, std::optional(0));
    // Both settings are static and outlive the test. The exit handler also refers to the local
    // exitCode, so it has to go before the function returns.
    AppExit::setProcessExit({});
    TrayManager::setAvailableForTests(true);
}

// The account is loaded while the network is up, and the network is cut before the launch, so the
// start has to make do with what init() left behind.
TEST_F(LoginFlow, OfflineStartWithCachedAccountOpensTheMainScreen)
{
    UserService& users = app.users();
    users.setToken(app.demoToken());
    runTask(users.init());
    users.clearLoginState();
    app.networkDown();
    app.launch();
    ASSERT_TRUE(reachedMainScreen()) << shown();
    EXPECT_FALSE(app.find(QStringLiteral("loginPage")));
}

// Discovery and the sign-in request each answer within their own limits,
// but together they pass the screen's 15 s: the time-out notice shows.
TEST_F(LoginFlow, SlowSignInHitsTheLimit)
{
    launchToLogin();
    // 9 s + 9 s = 18 s. The delays are set after the launch, so they do not slow the way to the
    // login screen.
    app.panel().setSwitch({{"discovery", {{"delay_ms", 9000}}}, {"login", {{"delay_ms", 9000}}}});
    signIn(QStringLiteral("demo@corvel.local"), QStringLiteral("corvel-demo-2026"));
    EXPECT_TRUE(app.waitForText(QStringLiteral("网络连接超时，请检查网络设置或稍后重试"), 30000))
        << shown();
    EXPECT_EQ(Navigator::instance().currentScreen(), QStringLiteral("login"));
}

TEST_F(LoginFlow, UpdatePromptOnTheLoginScreen)
{
    // The offer has to be in place before the launch for the prompt to come up with the login
    // screen.
    app.panel().setSwitch({{"versions", {{"linux", {{"9.9.9", "{{panel}}/download/new"}}}}}});
    launchToLogin();
    ASSERT_TRUE(app.waitForText(QStringLiteral("发现新版本"))) << shown();
    EXPECT_TRUE(app.textShown(QStringLiteral("为了您更好的使用体验，请及时更新")));
    ASSERT_TRUE(app.click(QStringLiteral("下次再说")));
    // The dialog may take a moment to close, so its absence is polled for.
    EXPECT_TRUE(app.waitUntil([&] { return !app.textShown(QStringLiteral("发现新版本")); }));
    EXPECT_FALSE(app.grab().isNull());
}

} // namespace
