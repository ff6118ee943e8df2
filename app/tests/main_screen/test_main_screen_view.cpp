#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/app_exit.h"
#include "main/start_up.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "screen/controller/theme_controller.h"
#include "screen/main/main_screen_state.h"
#include "screen/main/tab_controller.h"
#include "screen_harness.h"
#include "test_env.h"
#include "ui/toast_service.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class MainScreenViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runTask(initBasicServices(m_dir.filePath(QStringLiteral("prefs.json"))));
    }
    void TearDown() override
    {
        m_harness.reset();
        QAccessible::setActive(false);
        TrayManager::setAvailableForTests(true);
        AppExit::setProcessExit({});
        WindowManager::instance().setPreventClose(false);
        PreferenceStore::setInstance(nullptr);
        ServiceRegistry::instance().clear();
    }

    QQuickWindow* loadScreen()
    {
        m_harness = std::make_unique<ScreenHarness>();
        return m_harness->load(kMainScreenWindow);
    }
    MainScreenState* state() const
    {
        QQuickItem* screen = m_harness->find(QStringLiteral("screenUnderTest"));
        return screen ? screen->findChild<MainScreenState*>() : nullptr;
    }
    int pageIndex() const
    {
        return m_harness->find(QStringLiteral("pageView"))->property("currentIndex").toInt();
    }
    // Which switcher entries draw as selected, by their tinted icon.
    QList<bool> selectedEntries() const
    {
        QList<bool> out;
        for (int i = 0; i < 3; ++i) {
            QQuickItem* entry = m_harness->find(QStringLiteral("tabEntry%1").arg(i));
            out << (entry && entry->property("selected").toBool());
        }
        return out;
    }

    ScratchDir m_dir;
    std::unique_ptr<ScreenHarness> m_harness;
};

TEST_F(MainScreenViewTest, StartsOnConnectPageWithRegisteredController)
{
    ASSERT_NE(loadScreen(), nullptr);
    ASSERT_NE(state(), nullptr);
    auto* tabs = ServiceRegistry::instance().find<TabController>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(state()->tabController(), tabs);
    EXPECT_EQ(tabs->length(), 3);
    EXPECT_EQ(pageIndex(), 0);
    EXPECT_EQ(selectedEntries(), (QList<bool>{true, false, false}));
    EXPECT_EQ(m_harness->find(QStringLiteral("leftBar"))->width(), 100);
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << ScreenHarness::accessibleName(
            m_harness->find(QStringLiteral("tabEntry%1").arg(i)));
    EXPECT_EQ(names, (QStringList{"首页", "商店", "我的"}));
}

// Every way of changing the page goes through the controller, so the
// switcher and the page view always agree.
TEST_F(MainScreenViewTest, SwitcherPageViewAndRegistryStayInStep)
{
    ASSERT_NE(loadScreen(), nullptr);
    struct Step
    {
        const char* how;
        std::function<void()> act;
        int expected;
    };
    const std::vector<Step> steps = {
        {"tap shop entry", [&] { state()->select(1); }, 1},
        {"swipe to user page",
         [&] { m_harness->find(QStringLiteral("pageView"))->setProperty("currentIndex", 2); }, 2},
        {"another view through the registry",
         [&] { ServiceRegistry::instance().find<TabController>()->animateTo(1); }, 1},
        {"tap home entry", [&] { state()->select(0); }, 0},
        {"tap outside the tabs", [&] { state()->select(3); }, 0},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(state()->currentIndex(), step.expected) << step.how;
        EXPECT_TRUE(waitUntil([&] { return pageIndex() == step.expected; }, 3000)) << step.how;
        QList<bool> want{false, false, false};
        want[step.expected] = true;
        EXPECT_EQ(selectedEntries(), want) << step.how;
    }
}

// Log out and sign in again within one run: the newest screen's controller
// is the registered one, and switching through it moves the new screen.
TEST_F(MainScreenViewTest, NewMainScreenReplacesTheRegisteredController)
{
    ASSERT_NE(loadScreen(), nullptr);
    QPointer<TabController> first = ServiceRegistry::instance().find<TabController>();
    auto older = std::move(m_harness);
    ASSERT_NE(loadScreen(), nullptr);
    TabController* second = ServiceRegistry::instance().find<TabController>();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(first.isNull());
    older.reset(); // the old screen goes after its controller did: no crash

    second->animateTo(1);
    EXPECT_EQ(state()->currentIndex(), 1);
    EXPECT_EQ(selectedEntries(), (QList<bool>{false, true, false}));
}

// A stored choice is applied and stored again; no choice stays no choice,
// so the look keeps following the desktop.
TEST_F(MainScreenViewTest, StartReappliesAStoredThemeOnly)
{
    PreferenceStore* store = PreferenceStore::instance();
    ASSERT_FALSE(store->getBool(QStringLiteral("dark_theme")).has_value());
    ASSERT_NE(loadScreen(), nullptr);
    // Stays absent after the re-application's turn of the event loop.
    QCoreApplication::processEvents();
    waitUntil([&] { return store->getBool(QStringLiteral("dark_theme")).has_value(); }, 300);
    EXPECT_FALSE(store->getBool(QStringLiteral("dark_theme")).has_value());

    for (const bool dark : {true, false}) {
        runTask(store->setBool(QStringLiteral("dark_theme"), dark));
        ASSERT_NE(loadScreen(), nullptr);
        EXPECT_TRUE(waitUntil(
            [&] { return store->getBool(QStringLiteral("dark_theme")) == std::optional(dark); }));
        EXPECT_EQ(ServiceRegistry::instance().find<ThemeController>()->isDark(), dark);
    }
}

// On desktops tabs change by the left bar only: a mouse drag across a page
// (selecting, scrolling) leaves the tab where it is.
TEST_F(MainScreenViewTest, AMouseDragAcrossThePagesKeepsTheTab)
{
    QQuickWindow* window = loadScreen();
    ASSERT_NE(window, nullptr);
    QQuickItem* pages = m_harness->find(QStringLiteral("pageView"));
    ASSERT_NE(pages, nullptr);
    EXPECT_FALSE(pages->property("interactive").toBool());

    const QPoint start =
        pages->mapToScene(QPointF(pages->width() * 0.9, pages->height() / 2)).toPoint();
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 12; ++step)
        QTest::mouseMove(window, start - QPoint(step * 40, 0), 16);
    QTest::mouseRelease(window, Qt::LeftButton, {}, start - QPoint(480, 0), 16);
    // A page view that followed the drag would snap to the next page now.
    waitUntil([&] { return pageIndex() != 0; }, 1000);
    EXPECT_EQ(pageIndex(), 0);
    EXPECT_EQ(state()->currentIndex(), 0);
}

// No groups and no core: the proxy page says both and offers a reload.
TEST_F(MainScreenViewTest, EmptyProxyPageSaysWhetherTheCoreRunsAndOffersAReload)
{
    m_harness = std::make_unique<ScreenHarness>();
    ASSERT_NE(m_harness->load(R"(
import QtQuick
import QtQuick.Controls
import Corvel
ApplicationWindow {
    width: 800; height: 500; visible: true
    ProxyPage { anchors.fill: parent }
}
)"),
              nullptr);
    QQuickItem* empty = m_harness->find(QStringLiteral("emptyState"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(m_harness->find(QStringLiteral("coreStatus"))->property("text").toString(),
              QStringLiteral("The proxy core is not running"));
    QQuickItem* reload = m_harness->find(QStringLiteral("reloadProxies"));
    ASSERT_NE(reload, nullptr);
    EXPECT_TRUE(reload->isVisible());
    EXPECT_EQ(ScreenHarness::accessibleName(reload), QStringLiteral("Reload"));
    // Without a core service a press changes nothing and breaks nothing.
    QMetaObject::invokeMethod(reload, "clicked");
    EXPECT_TRUE(empty->isVisible());
}

// What a screen reader hears, read from the accessibility tree while it is
// active: the tabs are page tabs with the selected one checked, a toast and a
// field's error are alerts.
TEST_F(MainScreenViewTest, AccessibilityTreeRolesAndStates)
{
    ASSERT_NE(loadScreen(), nullptr);
    QAccessible::setActive(true);
    state()->select(2);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(
            m_harness->find(QStringLiteral("tabEntry%1").arg(i)));
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->role(), QAccessible::PageTab);
        EXPECT_EQ(tab->state().checked, i == 2);
    }

    auto* toasts = ServiceRegistry::instance().find<ToastService>();
    ASSERT_TRUE(toasts->show(QStringLiteral("节点更新完成")));
    QQuickItem* column = m_harness->find(QStringLiteral("toastColumn"));
    ASSERT_TRUE(waitUntil([&] { return !column->childItems().isEmpty(); }));
    QAccessibleInterface* toast =
        QAccessible::queryAccessibleInterface(m_harness->find(QStringLiteral("toast")));
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->role(), QAccessible::AlertMessage);
    EXPECT_EQ(toast->text(QAccessible::Name), QStringLiteral("节点更新完成"));

    ScreenHarness field;
    ASSERT_NE(field.load(R"(
import QtQuick
import QtQuick.Controls
import Corvel
ApplicationWindow {
    width: 400; height: 200; visible: true
    LoginField { objectName: "field"; width: 360; hint: "邮箱"; error: "Invalid email!" }
})"),
              nullptr);
    QAccessibleInterface* error =
        QAccessible::queryAccessibleInterface(field.find(QStringLiteral("fieldError")));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->role(), QAccessible::AlertMessage);
    EXPECT_EQ(error->text(QAccessible::Name), QStringLiteral("Invalid email!"));
}

// Esc takes the proxy page back to the tabs, wherever the keyboard is.
TEST_F(MainScreenViewTest, EscapeLeavesTheProxyPage)
{
    QQuickWindow* window = loadScreen();
    ASSERT_NE(window, nullptr);
    QQuickItem* screen = m_harness->find(QStringLiteral("screenUnderTest"));
    QMetaObject::invokeMethod(screen, "openProxyPage");
    ASSERT_TRUE(waitUntil([&] { return m_harness->find(QStringLiteral("proxyPage")); }));
    QQuickItem* stack = m_harness->find(QStringLiteral("mainStack"));
    ASSERT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !m_harness->find(QStringLiteral("proxyPage")); }));
}

// Without a tray: closing minimises, and the left bar offers "退出", which
// runs the exit sequence.
TEST_F(MainScreenViewTest, WithoutATrayClosingMinimisesAndTheBarOffersExit)
{
    TrayManager::setAvailableForTests(false);
    QQuickWindow* window = loadScreen();
    ASSERT_NE(window, nullptr);
    WindowManager::instance().setPreventClose(true);
    std::optional<int> code;
    AppExit::setProcessExit([&](int exitCode) { code = exitCode; });

    QQuickItem* exit = m_harness->find(QStringLiteral("windowExitButton"));
    ASSERT_TRUE(exit && exit->isVisible());
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowStates() & Qt::WindowMinimized);

    QMetaObject::invokeMethod(exit, "clicked");
    EXPECT_TRUE(waitUntil([&] { return code.has_value(); }));
    EXPECT_EQ(code, std::optional(0));
}

// With a tray the bar has no exit button (the tray has "退出").
TEST_F(MainScreenViewTest, WithATrayTheBarHasNoExitButton)
{
    ASSERT_NE(loadScreen(), nullptr);
    QQuickItem* exit = m_harness->find(QStringLiteral("windowExitButton"));
    ASSERT_NE(exit, nullptr);
    EXPECT_FALSE(exit->isVisible());
}

} // namespace
