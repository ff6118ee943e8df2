#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "test_env.h"

#include <QGuiApplication>
#include <QMenu>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Records what a screen would be told.
struct RecordingListener : TrayListener, WindowListener
{
    QStringList events;
    std::function<void()> onClose;

    void onTrayIconMouseDown() override { events << QStringLiteral("down"); }
    void onTrayIconRightMouseDown() override { events << QStringLiteral("right"); }
    void onTrayMenuItemClick(const QString& key) override
    {
        events << QStringLiteral("menu:") + key;
    }
    void onWindowClose() override
    {
        events << QStringLiteral("close");
        if (onClose)
            onClose();
    }
};

class TrayManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { m_tray.initAppTray(); }
    void TearDown() override { m_tray.release(); }

    TrayManager& m_tray = TrayManager::instance();
};

TEST_F(TrayManagerTest, MenuStartsWithTheAboutAndExitEntriesAndOpensOnASecondaryPress)
{
    const QList<TrayManager::MenuItem> items = m_tray.menuItems();
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("about"), QStringLiteral("关于")},
        {QStringLiteral("exit"), QStringLiteral("退出")}};
    ASSERT_EQ(items.size(), expected.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].key, expected[i].first);
        EXPECT_EQ(items[i].label, expected[i].second);
        EXPECT_TRUE(items[i].enabled);
    }
    ASSERT_NE(m_tray.trayIcon(), nullptr);
    EXPECT_FALSE(m_tray.trayIcon()->icon().isNull()) << "the packaged picture loads";
    // The tray opens it (a D-Bus tray shows it itself, reporting no press).
    EXPECT_EQ(m_tray.trayIcon()->contextMenu(), m_tray.contextMenu());
}

// The program's menu replaces the first one; later states update the same
// entries, so a menu the user has open stays open.
TEST_F(TrayManagerTest, MenuEntriesAreReplacedThenUpdatedInPlace)
{
    using Item = TrayManager::MenuItem;
    const QList<Item> first = {
        {QStringLiteral("show"), QStringLiteral("显示窗口")},
        {QStringLiteral("connect"), QStringLiteral("连接"), true, true, false, true},
        {QStringLiteral("node"), QStringLiteral("当前节点: 未选择"), false, false, false, true},
        {QStringLiteral("exit"), QStringLiteral("退出"), true, false, false, true},
    };
    m_tray.setMenuItems(first);
    EXPECT_EQ(m_tray.menuItems(), first);
    const QList<QAction*> actions = m_tray.contextMenu()->actions();
    EXPECT_EQ(actions.size(), 7) << "four entries, three separators";

    QList<Item> later = first;
    later[1].checked = true;
    later[2].label = QStringLiteral("当前节点: 香港 01");
    m_tray.setMenuItems(later);
    EXPECT_EQ(m_tray.menuItems(), later);
    EXPECT_EQ(m_tray.contextMenu()->actions(), actions) << "the same entries, updated";

    const QList<Item> other = {{QStringLiteral("exit"), QStringLiteral("退出")}};
    m_tray.setMenuItems(other);
    EXPECT_EQ(m_tray.menuItems(), other);

    // The chosen entry's key reaches the listeners.
    RecordingListener listener;
    m_tray.addListener(&listener);
    m_tray.setMenuItems(first);
    m_tray.contextMenu()->actions().at(2)->trigger();
    EXPECT_EQ(listener.events, QStringList{QStringLiteral("menu:connect")});
    m_tray.removeListener(&listener);
}

TEST_F(TrayManagerTest, PressesAndChoicesReachEveryListener)
{
    RecordingListener first;
    RecordingListener second;
    m_tray.addListener(&first);
    m_tray.addListener(&second);
    m_tray.addListener(&first); // once only

    // What the tray reports, in the form the tray facility reports it.
    Q_EMIT m_tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
    Q_EMIT m_tray.trayIcon()->activated(QSystemTrayIcon::Context);
    Q_EMIT m_tray.trayIcon()->activated(QSystemTrayIcon::MiddleClick);
    m_tray.contextMenu()->actions().last()->trigger();

    const QStringList expected{QStringLiteral("down"), QStringLiteral("right"),
                               QStringLiteral("menu:exit")};
    EXPECT_EQ(first.events, expected);
    EXPECT_EQ(second.events, expected);

    m_tray.removeListener(&first);
    m_tray.dispatchActivation(QSystemTrayIcon::Trigger);
    EXPECT_EQ(first.events.size(), 3);
    EXPECT_EQ(second.events.size(), 4);
    m_tray.removeListener(&second);
}

// A screen that goes away while it handles an event (the exit entry ends
// one screen) leaves no dangling listener behind.
TEST_F(TrayManagerTest, ListenersMayLeaveWhileBeingNotified)
{
    auto leaving = std::make_unique<RecordingListener>();
    RecordingListener staying;
    struct Remover : TrayListener
    {
        std::unique_ptr<RecordingListener>* target;
        void onTrayIconMouseDown() override { target->reset(); }
    } remover;
    remover.target = &leaving;
    m_tray.addListener(&remover);
    m_tray.addListener(leaving.get());
    m_tray.addListener(&staying);

    m_tray.dispatchActivation(QSystemTrayIcon::Trigger);
    EXPECT_EQ(leaving, nullptr);
    EXPECT_EQ(staying.events, QStringList{QStringLiteral("down")});
    m_tray.dispatchActivation(QSystemTrayIcon::Trigger);
    EXPECT_EQ(staying.events.size(), 2);
    m_tray.removeListener(&remover);
    m_tray.removeListener(&staying);
}

TEST_F(TrayManagerTest, PopUpOpensTheMenu)
{
    m_tray.popUpContextMenu();
    EXPECT_TRUE(waitUntil([&] { return m_tray.contextMenu()->isVisible(); }));
    m_tray.contextMenu()->close();
}

// The Control check asks for the keyboard's state now, whichever window
// (if any) saw the key.
TEST_F(TrayManagerTest, ControlKeyIsReadFromTheKeyboardState)
{
    QQuickWindow window;
    window.show();
    EXPECT_FALSE(TrayManager::isControlKeyHeld());
    QTest::keyPress(&window, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(TrayManager::isControlKeyHeld());
    QTest::keyRelease(&window, Qt::Key_Control, Qt::NoModifier);
    EXPECT_FALSE(TrayManager::isControlKeyHeld());
}

// Start-up's console shows when the tray is ready.
TEST(TrayManagerInit, InitWritesTheConsoleLineOnce)
{
    static QStringList lines;
    lines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
    TrayManager& tray = TrayManager::instance();
    tray.release();
    tray.initAppTray();
    tray.initAppTray();
    qInstallMessageHandler(previous);
    tray.release();
    EXPECT_EQ(lines.count(QStringLiteral("init tray..")), 1);
}

class WindowManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A closed test window must not end the test's event loops.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        m_window.resize(400, 600);
        m_manager.attach(&m_window);
        m_manager.addListener(&m_listener);
        m_manager.show();
        ASSERT_TRUE(waitUntil([&] { return m_window.isVisible(); }));
    }
    void TearDown() override
    {
        m_manager.removeListener(&m_listener);
        m_manager.setPreventClose(false);
        m_manager.attach(nullptr);
    }

    QQuickWindow m_window;
    WindowManager& m_manager = WindowManager::instance();
    RecordingListener m_listener;
};

// Prevent-close on: the system's close request and our own close() both
// become the close event, and the window stays.
TEST_F(WindowManagerTest, PreventedCloseRaisesTheEventAndKeepsTheWindow)
{
    m_manager.setPreventClose(true);
    QSignalSpy closing(&m_window, &QQuickWindow::closing);

    EXPECT_FALSE(m_window.close()) << "the window refuses the request";
    m_manager.close();

    EXPECT_EQ(m_listener.events, (QStringList{QStringLiteral("close"), QStringLiteral("close")}));
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_EQ(closing.count(), 0) << "only the listeners decide";
}

// What the screens do with it: hide the window, which can come back.
TEST_F(WindowManagerTest, ListenerHidesAndShowBringsTheWindowBack)
{
    m_manager.setPreventClose(true);
    m_listener.onClose = [&] { m_manager.hide(); };
    m_window.close();
    EXPECT_FALSE(m_window.isVisible());
    m_manager.show();
    EXPECT_TRUE(m_window.isVisible());
}

// Where there is no tray the window is minimised; a tray press or a second
// launch brings it back up, restored.
TEST_F(WindowManagerTest, BringToFrontRestoresAMinimisedWindow)
{
    m_manager.minimize();
    EXPECT_TRUE(m_window.windowStates() & Qt::WindowMinimized);
    m_manager.hide();
    m_manager.bringToFront();
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_FALSE(m_window.windowStates() & Qt::WindowMinimized);
}

TEST_F(WindowManagerTest, WithoutPreventCloseTheWindowCloses)
{
    m_manager.close();
    EXPECT_TRUE(m_listener.events.isEmpty());
    EXPECT_FALSE(m_window.isVisible());
}

TEST(WindowManagerNoWindow, ActionsWithoutAWindowThrow)
{
    WindowManager& manager = WindowManager::instance();
    manager.attach(nullptr);
    EXPECT_THROW(manager.show(), std::runtime_error);
    EXPECT_THROW(manager.startDragging(), std::runtime_error);
    EXPECT_THROW(manager.close(), std::runtime_error);
}

} // namespace
