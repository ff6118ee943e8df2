#include "base/service_registry.h"
#include "qml_driver.h"
#include "session_fixture.h"
#include "ui/toast_service.h"

#include <QQuickItem>
#include <string_view>

namespace {

const QString kNoKeyring = UserService::noKeyringText();
const QString kReason = QStringLiteral("密钥环不可用，登录只保留到本次退出: ");

// No Secret Service on the bus: the sign-in holds for the run, the user is
// told once that the next start asks again, and the log says why.
class NoKeyringTest : public SessionFixture
{
protected:
    NoKeyringTest()
    {
        auto created = std::make_unique<ToastService>();
        toasts = created.get();
        ServiceRegistry::instance().put(std::move(created));
        toasts->setScreenPresent(true);
    }

    LoginResult signIn(UserService& users)
    {
        return runTask(users.login(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword)));
    }

    ToastService* toasts = nullptr;
};

TEST_F(NoKeyringTest, TheSessionHoldsForTheRunAndTheUserIsToldOnce)
{
    UserService& users = registerUserService();
    const LoginResult first = signIn(users);
    ASSERT_TRUE(first.isSuccess);
    ASSERT_TRUE(waitUntil([&] { return users.sessionEndsWithRun(); }));
    EXPECT_EQ(users.getToken(), first.authData);
    EXPECT_EQ(toasts->toasts(), QStringList{kNoKeyring});
    // The reason, from the credential store, follows the explanation.
    ASSERT_EQ(log.count(kReason), 1) << log.lines().join(u'\n').toStdString();
    const QStringList reasons = log.lines().filter(kReason);
    EXPECT_GT(reasons.first().size(), reasons.first().indexOf(kReason) + kReason.size() + 4)
        << reasons.first().toStdString();

    // Everything signed in works for the rest of the run.
    runTask(users.init());
    EXPECT_TRUE(users.subscribe().has_value());
    EXPECT_TRUE(runTask(users.isLogin()));

    // Signing in again fails to store again: logged, not told again.
    toasts->dismissAll();
    ASSERT_TRUE(signIn(users).isSuccess);
    ASSERT_TRUE(waitUntil([&] { return log.count(kReason) == 2; }));
    EXPECT_TRUE(toasts->toasts().isEmpty());
    EXPECT_FALSE(log.contains(*first.authData));

    // The next start has nothing to go on.
    UserService next(store, keychainService);
    runTask(next.init());
    EXPECT_FALSE(next.getToken().has_value());
    EXPECT_FALSE(runTask(next.isLogin()));
}

// Without a screen the toast cannot show: the next failed save tries again.
TEST_F(NoKeyringTest, AToastRefusedForWantOfAScreenIsTriedAgain)
{
    toasts->setScreenPresent(false);
    UserService& users = registerUserService();
    ASSERT_TRUE(signIn(users).isSuccess);
    ASSERT_TRUE(waitUntil([&] { return users.sessionEndsWithRun(); }));
    toasts->setScreenPresent(true);
    ASSERT_TRUE(signIn(users).isSuccess);
    ASSERT_TRUE(waitUntil([&] { return !toasts->toasts().isEmpty(); }));
    EXPECT_EQ(toasts->toasts(), QStringList{kNoKeyring});
}

// What a user sees: signing in on the login screen leads to the main screen
// with the notice on it, in Chinese and in English.
TEST(NoKeyringFlowTest, TheNoticeShowsAfterSigningIn)
{
    struct Case
    {
        const char* lan;
        QString notice;
        QString emailField;
        QString signIn;
    };
    const Case cases[] = {
        {"zh_CN", QStringLiteral("系统没有可用的密钥环，下次启动时需要重新登录"),
         QStringLiteral("邮箱"), QStringLiteral("登录")},
        {"en_US", kNoKeyring, QStringLiteral("E-mail"), QStringLiteral("Sign in")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lan);
        QmlDriver app;
        runTask(app.preferences().setString(QStringLiteral("lan"), QString::fromLatin1(c.lan)));
        app.launch();
        ASSERT_TRUE(app.waitFor(c.emailField)) << app.visibleTexts().join(u'|').toStdString();
        app.type(c.emailField, QStringLiteral("demo@corvel.local"));
        app.type(c.lan == std::string_view("zh_CN") ? QStringLiteral("密码")
                                                    : QStringLiteral("Password"),
                 QStringLiteral("corvel-demo-2026"));
        ASSERT_TRUE(app.click(c.signIn));
        ASSERT_TRUE(app.waitForScreen(QStringLiteral("main"), 60000));
        EXPECT_TRUE(app.waitForText(c.notice)) << app.visibleTexts().join(u'|').toStdString();
        EXPECT_TRUE(app.users().sessionEndsWithRun());
        EXPECT_TRUE(app.users().getToken().has_value());
    }
}

} // namespace
