#include "base/service_registry.h"
#include "platform/window_manager.h"
#include "screen/login/navigator.h"
#include "screen/user/user_page_state.h"
#include "session_fixture.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSignalSpy>

namespace {

// Signing out from the user page with the demo account signed in, in a real
// (offscreen) window of the main screen's size.
class UserPageLogoutTest : public SessionFixture
{
protected:
    UserPageLogoutTest()
    {
        users = &registerUserService();
        users->setToken(demoToken());
        UserInfo info;
        info.email = QString::fromLatin1(kEmail);
        users->setUserInfo(info);

        window.resize(800, 500);
        window.setMinimumSize(QSize(800, 500));
        WindowManager::instance().attach(&window);
        Navigator::instance().resetForTests();
        Navigator::instance().enter(QStringLiteral("main"));
    }
    ~UserPageLogoutTest() override
    {
        WindowManager::instance().attach(nullptr);
        Navigator::instance().resetForTests();
    }

    UserService* users = nullptr;
    QQuickWindow window;
};

TEST_F(UserPageLogoutTest, LogoutSignsOutAndShowsTheSmallLoginScreen)
{
    UserPageState page;
    EXPECT_EQ(page.email(), QString::fromLatin1(kEmail));
    QSignalSpy loggedOut(&page, &UserPageState::loggedOut);
    QSignalSpy emailChanged(&page, &UserPageState::userInfoChanged);

    // A second press while signing out is under way is ignored.
    int pressesWhileBusy = 0;
    QObject::connect(&page, &UserPageState::loggingOutChanged, &page, [&] {
        if (!page.loggingOut())
            return;
        ++pressesWhileBusy;
        page.logout();
    });
    page.logout();
    ASSERT_TRUE(waitUntil([&] { return loggedOut.count() >= 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(pressesWhileBusy, 1);
    EXPECT_EQ(loggedOut.count(), 1);
    EXPECT_FALSE(page.loggingOut());
    EXPECT_EQ(Navigator::instance().currentScreen(), QStringLiteral("login"));
    EXPECT_EQ(window.size(), QSize(400, 600));
    EXPECT_EQ(window.minimumSize(), QSize(400, 600));
    EXPECT_FALSE(users->getToken().has_value());
    EXPECT_GE(emailChanged.count(), 1);
    EXPECT_EQ(page.email(), QString());
}

} // namespace
