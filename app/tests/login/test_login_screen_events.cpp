#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "qml_driver.h"
#include "screen/login/login_screen_events.h"

#include <QQuickWindow>
#include <gtest/gtest.h>

namespace {

// While the login screen is shown it answers the window's close button and
// the tray: closing hides, a press on the icon brings the window back,
// "exit" ends the process (no core service to stop here).
class LoginScreenEventsTest : public ::testing::Test
{
protected:
    LoginScreenEventsTest()
    {
        LoginScreenEvents::setExitHandler([this](int code) { exitCodes.push_back(code); });
    }
    ~LoginScreenEventsTest() override { LoginScreenEvents::setExitHandler(nullptr); }

    QmlDriver app;
    std::vector<int> exitCodes;
};

TEST_F(LoginScreenEventsTest, CloseHidesAndTheTrayIconShowsAgain)
{
    app.launch();
    ASSERT_TRUE(app.waitForScreen(QStringLiteral("login")));
    QQuickWindow* window = app.window();
    ASSERT_TRUE(window->isVisible());

    window->close();
    EXPECT_TRUE(app.waitUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(exitCodes.empty()) << "closing only hides";

    TrayManager::instance().dispatchActivation(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app.waitUntil([&] { return window->isVisible(); }));
}

TEST_F(LoginScreenEventsTest, ExitEntryEndsTheProcessOtherKeysDoNothing)
{
    app.launch();
    ASSERT_TRUE(app.waitForScreen(QStringLiteral("login")));
    TrayManager::instance().dispatchMenuItem(QStringLiteral("unknown"));
    EXPECT_TRUE(exitCodes.empty());
    TrayManager::instance().dispatchMenuItem(QStringLiteral("exit"));
    EXPECT_EQ(exitCodes, std::vector<int>{0});
    EXPECT_FALSE(app.window()->isVisible()) << "the window is closed (hidden) first";
}

// The start-up screen does not answer: nothing listens before the login
// screen starts.
TEST_F(LoginScreenEventsTest, NoAnswerOnceTheScreenIsGone)
{
    {
        auto events = LoginScreenEvents::listen();
    }
    TrayManager::instance().dispatchMenuItem(QStringLiteral("exit"));
    EXPECT_TRUE(exitCodes.empty());
}

} // namespace
