#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/app_exit.h"
#include "main/app_main.h"
#include "main/my_app.h"
#include "main/splash_screen_state.h"
#include "main/start_up.h"
#include "quick_items.h"
#include "test_env.h"
#include "ui/dialog_service.h"
#include "ui/toast_service.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runTask(initBasicServices(m_dir.filePath(QStringLiteral("prefs.json"))));
    }
    void TearDown() override
    {
        PreferenceStore::setInstance(nullptr);
        ServiceRegistry::instance().clear();
    }

    static QQuickItem* findItem(QQuickWindow* window, const char* name)
    {
        return findItemIn(window->contentItem(), QString::fromLatin1(name));
    }

    ScratchDir m_dir;
};

// The real window with the real start-up driver: the start-up screen shows
// its statuses and progress, then hands over to the next screen.
TEST_F(MainWindowTest, StartUpScreenDrawsProgressThenHandsOver)
{
    MyApp app;
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("Corvel Pro"));
    runTask(initWindow(window));
    EXPECT_EQ(window->size(), QSize(400, 600));
    EXPECT_EQ(window->minimumSize(), QSize(400, 600));

    QQuickItem* splash = findItem(window, "splashScreen");
    ASSERT_NE(splash, nullptr);
    QQuickItem* fill = findItem(window, "progressFill");
    QQuickItem* percent = findItem(window, "percentText");
    ASSERT_TRUE(fill && percent);

    // Record what the view shows rather than poll for it: a loaded machine
    // may miss a poll, never a change.
    auto* driver = splash->findChild<SplashScreenState*>();
    ASSERT_NE(driver, nullptr);
    QStringList percents;
    QObject::connect(driver, &SplashScreenState::statusChanged, percent,
                     [&] { percents << percent->property("text").toString(); });
    double widest = 0;
    QObject::connect(fill, &QQuickItem::widthChanged, fill,
                     [&] { widest = std::max(widest, fill->width()); });

    ASSERT_TRUE(waitUntil([&] { return findItem(window, "loginPage") != nullptr; }, 10000));
    EXPECT_TRUE(waitUntil([&] { return findItem(window, "splashScreen") == nullptr; }, 2000))
        << "the start-up screen is replaced, not kept below";
    EXPECT_EQ(window->size(), QSize(400, 600)) << "signed out keeps the small window";
    // The first status is set while the screen is built, before we listen.
    ASSERT_GE(percents.size(), 3);
    EXPECT_EQ(percents.mid(percents.size() - 3),
              (QStringList{QStringLiteral("70%"), QStringLiteral("80%"), QStringLiteral("100%")}));
    EXPECT_GT(widest, 100.0) << "the bar glides towards 200 x progress";
}

TEST_F(MainWindowTest, DarkThemeComesFromPreferences)
{
    runTask(PreferenceStore::instance()->setBool(QStringLiteral("dark_theme"), true));
    MyApp app;
    ASSERT_TRUE(app.start());
    QQuickItem* splash = findItem(app.window(), "splashScreen");
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->property("dark").toBool());
}

// The overlays draw what the services hold: a toast, then a dialog whose
// button press completes the caller's wait with that button's index.
TEST_F(MainWindowTest, OverlaysShowToastsAndDialogs)
{
    MyApp app;
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    runTask(initWindow(window));

    auto* toasts = ServiceRegistry::instance().find<ToastService>();
    ASSERT_NE(toasts, nullptr);
    EXPECT_TRUE(toasts->screenPresent());
    EXPECT_TRUE(toasts->show(QStringLiteral("节点已切换")));
    QQuickItem* column = findItem(window, "toastColumn");
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(waitUntil([&] { return column->childItems().size() >= 1; }));

    auto* dialogs = ServiceRegistry::instance().find<DialogService>();
    ASSERT_NE(dialogs, nullptr);
    auto answer = dialogs->show(QStringLiteral("发现新版本"),
                                QStringLiteral("为了您更好的使用体验，请及时更新"),
                                {QStringLiteral("下次再说"), QStringLiteral("立即更新")});
    EXPECT_TRUE(waitUntil([&] { return dialogs->isDialogOpen(); }));
    dialogs->choose(1);
    EXPECT_EQ(runTask(std::move(answer)), 1);
}

// Ctrl+Q anywhere in the window runs the tray's exit: the window goes and
// the process ends with 0.
TEST_F(MainWindowTest, CtrlQRunsTheExitSequence)
{
    std::optional<int> code;
    AppExit::setProcessExit([&](int exitCode) { code = exitCode; });
    MyApp app;
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    runTask(initWindow(window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(code, std::optional(0));
    EXPECT_FALSE(window->isVisible());
    AppExit::setProcessExit({});
}

// A window that cannot be loaded ends the program with status 1 and says
// why, instead of running on with no window at all.
TEST(ProgramStartTest, AWindowThatCannotLoadEndsWithStatusOne)
{
    ScratchDir dir;
    std::optional<int> code;
    AppExit::setProcessExit([&](int exitCode) { code = exitCode; });
    {
        MyApp app;
        app.setMainQml(QUrl(QStringLiteral("qrc:/qt/qml/Corvel/qml/NoSuchWindow.qml")));
        runTask(startProgram(&app, dir.filePath(QStringLiteral("prefs.json"))));
        EXPECT_TRUE(waitUntil([&] { return code.has_value(); }));
    }
    EXPECT_EQ(code, std::optional(1));
    AppExit::setProcessExit({});
    PreferenceStore::setInstance(nullptr);
    ServiceRegistry::instance().clear();
}

} // namespace
