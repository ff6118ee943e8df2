#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/start_up.h"
#include "screen/controller/theme_controller.h"
#include "screen/main/main_screen_state.h"
#include "screen/main/tab_controller.h"
#include "screen_harness.h"
#include "test_env.h"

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

} // namespace
