/*
 * Drives the whole client through its main screen against a demo panel and a running core, and
 * reads the desktop's proxy settings back with gsettings to see the effect from outside. The
 * fixture starts a SOCKS server, gives its port to the panel, stores a token, launches the client
 * and waits until the core's groups and settings have loaded. Tests press items and dispatch tray
 * events, then poll with waitUntil, because the results arrive later through the event loop.
 * ClashService tells them the core's state, and toastsSeen keeps messages that may already have
 * left the screen.
 */
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/tray_menu.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "qml_driver.h"
#include "screen/main/main_screen_state.h"
#include "screen/main/proxy_page_controller.h"
#include "service/clash_service.h"
#include "support/free_port.h"
#include "translation/clash_translation.h"
#include "ui/toast_service.h"

#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

// A real SOCKS5 server for the demo nodes, so latency tests can pass.
class SocksServer
{
public:
    // The number is chosen before the process exists, so the server, the probe below and the
    // panel's arguments share it.
    SocksServer() : m_port(QString::number(clash::test::freePort()))
    {
        m_process.start(
            QStringLiteral("microsocks"),
            {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), m_port});
        m_process.waitForStarted(10000);
        // A started process is not yet a listening one. Connecting until it succeeds closes that
        // gap, and a new socket for each try carries no state over from a refused attempt.
        waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port.toUShort());
            return probe.waitForConnected(200);
        });
    }
    ~SocksServer()
    {
        m_process.terminate();
        // The server gets five seconds to end by itself before it is killed.
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        // Collects a killed process, so that m_process is not destroyed while it still runs. After
        // a normal end nothing is left to wait for and this returns at once.
        m_process.waitForFinished(5000);
    }
    QString port() const { return m_port; }

private:
    QString m_port;
    QProcess m_process;
};

// Builds the options in one call, so that the fixture can use them in a member initialiser. Port
// 40001, for example, becomes the arguments "--socks-port", "40001".
QmlDriver::Options withSocks(const SocksServer& socks)
{
    QmlDriver::Options options;
    options.panelArguments = {"--socks-port", socks.port().toStdString()};
    return options;
}

// The signed-in client against the demo provider and the real core, driven
// through the main screen, the connect page and the proxy page.
class MainScreenFlow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Latency probes go to the panel on this machine, so the result does not depend on an
        // outside network. It is set before launch() so that it is in place when the client
        // starts.
        app.setSetting(QStringLiteral("CORVEL_LATENCY_PROBE_URL"),
                       QStringLiteral("http://127.0.0.1:%1/").arg(app.panel().panelPort()));
        // With a token already stored, the client starts on the main screen and the tests need no
        // sign-in step.
        app.storeToken(app.demoToken());
        app.launch();
        ASSERT_TRUE(app.waitForScreen(QStringLiteral("main"))) << shown();
        // The assignment inside the predicate keeps the pointer it finds. A failed assertion in
        // SetUp makes gtest skip the test body, so the tests can use clash without a null check.
        ASSERT_TRUE(app.waitUntil(
            [&] { return (clash = ServiceRegistry::instance().find<ClashService>()) != nullptr; }));
        // The subscription's groups are in the core and its settings are read.
        ASSERT_TRUE(app.waitUntil(
            [&] {
                // The tests dereference the config record and read this group's node list straight
                // away, so both have to be present before SetUp returns.
                return clash->configEntity() && !clash->getSelectors().isEmpty() &&
                       clash->proxyEntry(QStringLiteral("节点选择"))
                           .contains(QStringLiteral("all"));
            },
            60000))
            << shown();
        ToastService* toasts = ServiceRegistry::instance().find<ToastService>();
        // Appends the whole current list at each change, so a toast that is still up when another
        // arrives is stored twice. That is harmless, as lookups ask just whether a text occurs.
        // The service is also the context object, which ends the connection together with it.
        QObject::connect(toasts, &ToastService::toastsChanged, toasts,
                         [this, toasts] { toastsSeen << toasts->toasts(); });
    }
    // The exit test installs a handler that refers to its own local variables. Clearing it here
    // keeps a later exit from calling into a finished test.
    void TearDown() override { MainScreenState::setProcessExit({}); }

    std::string shown() const { return app.visibleTexts().join(u'|').toStdString(); }
    // Asks the desktop's own tool instead of the client, so a wrong belief in the client cannot
    // hide a failed change. The tool prints strings in single quotes and integers bare, which is
    // why the expected values look like "'none'" for a mode but 7890 for a port.
    static QString gsettings(const char* schema, const char* key)
    {
        QProcess process;
        process.start(
            QStringLiteral("gsettings"),
            {QStringLiteral("get"), QString::fromLatin1(schema), QString::fromLatin1(key)});
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
    static QString proxyMode() { return gsettings("org.gnome.system.proxy", "mode"); }

    // The screen's stack takes no input while it slides a page in or out.
    bool stackSettled()
    {
        return app.waitUntil([&] {
            QQuickItem* stack = app.find(QStringLiteral("mainStack"));
            // A stack that cannot be found counts as not settled, so the wait goes on until it
            // exists.
            return stack && !stack->property("busy").toBool();
        });
    }
    bool openProxyPage()
    {
        // The order matters: the page exists as soon as the slide begins, but a click made before
        // the slide ends would be lost. The && chain stops at the first step that fails.
        return app.click(QStringLiteral("nodeButton")) &&
               app.waitFor(QStringLiteral("proxyPage")) != nullptr && stackSettled();
    }
    bool closeProxyPage()
    {
        // Waits for the page to be gone as well as for the slide to end, so a following
        // openProxyPage() cannot find the old page.
        return app.click(QStringLiteral("backButton")) &&
               app.waitUntil([&] { return app.find(QStringLiteral("proxyPage")) == nullptr; }) &&
               stackSettled();
    }
    // Takes the names from the core's document and keeps those with a panel on screen. Plain nodes
    // are in the document too but drop out for lack of a panel. The result is in document order,
    // so it says nothing about the order on screen.
    QStringList panelsShown() const
    {
        QStringList names;
        const auto& entries = clash->proxies()["proxies"];
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            const QString group = QString::fromStdString(it.key());
            if (app.find(QStringLiteral("proxyGroup:") + group))
                names << group;
        }
        return names;
    }
    bool sawToast(const QString& text)
    {
        // Searches everything seen so far, so it also succeeds for a toast that has come and gone.
        // It does not check the order of toasts.
        return app.waitUntil([&] { return toastsSeen.contains(text); });
    }

    // Must stay above app: members are built in this order and app's initialiser reads the port.
    // Destruction runs the other way, so the server outlives the client that uses it.
    SocksServer socks;
    QmlDriver app{withSocks(socks)};
    // Borrowed from the registry in SetUp and not deleted here.
    ClashService* clash = nullptr;
    QStringList toastsSeen;
};

TEST_F(MainScreenFlow, ConnectSetsTheSystemProxyAndDisconnectClearsIt)
{
    const QString port = QString::number(*clash->configEntity()->mixedPort);
    // The desktop has to start without a proxy, otherwise the 'none' at the end would prove
    // nothing about disconnecting.
    ASSERT_EQ(proxyMode(), QStringLiteral("'none'"));
    ASSERT_TRUE(app.click(QStringLiteral("connectButton")));
    ASSERT_TRUE(app.waitUntil([&] { return clash->systemProxyOn(); })) << shown();
    // Read once, without polling: the test relies on systemProxyOn() turning true after the
    // desktop settings are written, not before.
    EXPECT_EQ(proxyMode(), QStringLiteral("'manual'"));
    EXPECT_EQ(gsettings("org.gnome.system.proxy.http", "host"), QStringLiteral("'127.0.0.1'"));
    EXPECT_EQ(gsettings("org.gnome.system.proxy.http", "port"), port);
    // The core's mixed port serves both kinds of traffic, so http and https are expected to carry
    // the same number.
    EXPECT_EQ(gsettings("org.gnome.system.proxy.https", "port"), port);
    // The button now offers to disconnect (and shows the check mark).
    EXPECT_TRUE(app.waitFor(QStringLiteral("断开连接"), 5000));
    // Presses count again once the connect step has finished.
    QQuickItem* button = app.find(QStringLiteral("connectButton"));
    ASSERT_TRUE(app.waitUntil([&] { return button && button->isEnabled(); })) << shown();

    ASSERT_TRUE(app.click(QStringLiteral("connectButton")));
    ASSERT_TRUE(app.waitUntil([&] { return !clash->systemProxyOn(); })) << shown();
    EXPECT_EQ(proxyMode(), QStringLiteral("'none'"));
}

TEST_F(MainScreenFlow, GlobalModeShowsTheGlobalGroupAlone)
{
    ASSERT_TRUE(openProxyPage());
    // The core's GLOBAL group must not have a panel in rule mode, even though the core knows it.
    EXPECT_EQ(panelsShown(), QStringList{QStringLiteral("节点选择")});
    ASSERT_TRUE(closeProxyPage());

    ASSERT_TRUE(app.click(QStringLiteral("modeSwitch")));
    ASSERT_TRUE(app.waitUntil([&] { return clash->modeValue() == QStringLiteral("global"); }));
    EXPECT_TRUE(app.waitForText(QStringLiteral("全局模式")));
    ASSERT_TRUE(openProxyPage());
    EXPECT_TRUE(app.waitUntil([&] { return panelsShown() == QStringList{"GLOBAL"}; }))
        << panelsShown().join(u',').toStdString();
    ASSERT_TRUE(closeProxyPage());

    // The same switch leads back, so this press has to undo the first one.
    ASSERT_TRUE(app.click(QStringLiteral("modeSwitch")));
    ASSERT_TRUE(app.waitUntil([&] { return clash->modeValue() == QStringLiteral("rule"); }));
    EXPECT_TRUE(app.waitForText(QStringLiteral("规则模式")));
    ASSERT_TRUE(openProxyPage());
    EXPECT_EQ(panelsShown(), QStringList{QStringLiteral("节点选择")});
}

TEST_F(MainScreenFlow, ChoosingANodeToastsAndUpdatesTheNodeButton)
{
    const QString group = QStringLiteral("节点选择");
    const QVariantMap entry = clash->proxyEntry(group);
    const QString before = entry.value(QStringLiteral("now")).toString();
    QString target;
    // There is no break, so the last suitable node wins: with A current and the list A, B, C,
    // DIRECT, the target is C. Leaving out the current node guarantees a real change.
    for (const QString& node : entry.value(QStringLiteral("all")).toStringList())
        if (node != before && node != QStringLiteral("DIRECT"))
            target = node;
    ASSERT_FALSE(target.isEmpty());

    ASSERT_TRUE(openProxyPage());
    // Item names carry group and node, since one node may be listed in several groups.
    ASSERT_TRUE(app.click(QStringLiteral("nodeChoice:%1:%2").arg(group, target)));
    // The expected text goes through the same translation table as the client's, so the check
    // holds in whichever locale the client runs.
    EXPECT_TRUE(sawToast(ClashTranslations::instance().translate(
        QStringLiteral("switch to name success."), {{QStringLiteral("name"), target}})))
        << toastsSeen.join(u'|').toStdString();
    EXPECT_TRUE(app.waitUntil(
        [&] { return app.find(QStringLiteral("groupNow:") + group)->property("text") == target; }));
    QQuickItem* radio = app.find(QStringLiteral("nodeChoice:%1:%2").arg(group, target));
    ASSERT_NE(radio, nullptr);
    EXPECT_TRUE(app.waitUntil([&] { return radio->property("checked").toBool(); }));
    ASSERT_TRUE(closeProxyPage());
    // The connect page has to show the new node too, once the proxy page no longer covers it.
    EXPECT_TRUE(app.waitUntil([&] {
        return app.find(QStringLiteral("nodeLabel"))->property("text") == target;
    })) << shown();
}

// No groups while the core runs: the page says so, and its reload button
// brings the groups back from the core.
TEST_F(MainScreenFlow, EmptyProxyPageReloadsTheGroups)
{
    // Empties the client's copy alone. The core keeps its groups, which is what gives the reload
    // something to fetch.
    clash->setProxies(nlohmann::ordered_json::object());
    ASSERT_TRUE(openProxyPage());
    EXPECT_TRUE(app.waitForText(QStringLiteral("没有代理"))) << shown();
    EXPECT_TRUE(app.textShown(QStringLiteral("代理核心正在运行")));
    ASSERT_TRUE(app.click(QStringLiteral("重新加载")));
    EXPECT_TRUE(sawToast(QStringLiteral("开始更新节点...")));
    EXPECT_TRUE(app.waitUntil([&] {
        return app.find(QStringLiteral("proxyGroup:") + QStringLiteral("节点选择")) != nullptr;
    })) << shown();
    EXPECT_FALSE(app.textShown(QStringLiteral("没有代理")));
}

TEST_F(MainScreenFlow, LatencyTestRecoloursTheCards)
{
    const QString group = QStringLiteral("节点选择");
    const QStringList nodes = clash->proxyEntry(group).value(QStringLiteral("all")).toStringList();
    ASSERT_TRUE(openProxyPage());
    const QColor grey(0x9E, 0x9E, 0x9E);
    auto strip = [&](const QString& node) {
        return app.find(QStringLiteral("delayStrip:%1:%2").arg(group, node));
    };
    // A node without a result has delay 0, and delayColor(0) is this grey.
    for (const QString& node : nodes)
        EXPECT_EQ(strip(node)->property("color").value<QColor>(), grey) << node.toStdString();

    ASSERT_TRUE(app.click(QStringLiteral("testButton:") + group));
    EXPECT_TRUE(sawToast(QStringLiteral("开始延迟测试...")));
    // Wait for the closing toast before reading delays, or the loop below could meet nodes that
    // have no result yet.
    EXPECT_TRUE(sawToast(QStringLiteral("延迟测试完成")));
    for (const QString& node : nodes) {
        const int delay = clash->delayOf(node);
        // Non-zero means that a result was stored. A negative value passes here as well and is
        // expected to be drawn in the colour for failures.
        EXPECT_NE(delay, 0) << node.toStdString();
        EXPECT_EQ(strip(node)->property("color").value<QColor>(),
                  ProxyPageController::delayColor(delay))
            << node.toStdString();
        EXPECT_EQ(app.find(QStringLiteral("delayText:%1:%2").arg(group, node))->property("text"),
                  QStringLiteral("%1ms").arg(delay));
    }
    // The demo nodes reach the probe through the local SOCKS server.
    EXPECT_GT(clash->delayOf(nodes.first()), 0);
}

TEST_F(MainScreenFlow, TrayAndWindowEvents)
{
    QQuickWindow* window = app.window();
    ASSERT_TRUE(window->isVisible());
    // No stored value at all, which differs from a stored false.
    EXPECT_FALSE(app.preferences().getBool(QStringLiteral("tray_notice_shown")).has_value());
    WindowManager::instance().close(); // the title bar's close button
    EXPECT_TRUE(app.waitUntil([&] { return !window->isVisible(); }));
    // The first close to the tray says the client keeps running, once ever.
    EXPECT_EQ(app.preferences().getBool(QStringLiteral("tray_notice_shown")), std::optional(true));
    // Dispatched directly, without a real tray icon, and checked at once because nothing is
    // expected to happen.
    TrayManager::instance().dispatchActivation(QSystemTrayIcon::Context); // right button: nothing
    EXPECT_FALSE(window->isVisible());
    TrayManager::instance().dispatchActivation(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app.waitUntil([&] { return window->isVisible(); }));
}

// "退出" with the proxy on: the system proxy is removed before the process
// ends, and the stored flag stays for the next start to clear.
TEST_F(MainScreenFlow, TrayExitClearsTheSystemProxyThenExits)
{
    ASSERT_TRUE(app.click(QStringLiteral("connectButton")));
    ASSERT_TRUE(app.waitUntil([&] { return clash->systemProxyOn(); }));
    ASSERT_EQ(proxyMode(), QStringLiteral("'manual'"));

    std::optional<int> exitCode;
    QString modeAtExit;
    // Takes the place of ending the process, so the test can go on. The mode is read inside the
    // handler because a read made afterwards could not tell whether the proxy was cleared before
    // or after the exit call.
    MainScreenState::setProcessExit([&](int code) {
        exitCode = code;
        modeAtExit = proxyMode();
    });
    TrayManager::instance().dispatchMenuItem(QStringLiteral("exit"));
    ASSERT_TRUE(app.waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 0);
    EXPECT_EQ(modeAtExit, QStringLiteral("'none'"));
    EXPECT_FALSE(app.window()->isVisible());
    EXPECT_EQ(app.preferences().getBool(QStringLiteral("system_proxy")), std::optional(true));
}

// Two quick presses of the connect button: the second comes while the first
// is being carried out and is ignored (the button shows it is busy), so the
// desktop ends up connected, not connected and disconnected again.
TEST_F(MainScreenFlow, ASecondPressWhileConnectingIsIgnored)
{
    QQuickItem* button = app.find(QStringLiteral("connectButton"));
    ASSERT_NE(button, nullptr);
    // Emits the signal directly, so no turn of the event loop comes between the two presses. It
    // also works on a disabled button, so the second press really reaches the code behind it.
    QMetaObject::invokeMethod(button, "clicked");
    // Read immediately, so the busy state has to be set within the press itself and not by a later
    // event.
    EXPECT_FALSE(button->isEnabled()) << "busy while the change runs";
    QMetaObject::invokeMethod(button, "clicked");
    // Waiting for the button as well as the proxy means the change has fully ended before the
    // state is judged.
    ASSERT_TRUE(app.waitUntil([&] { return clash->systemProxyOn() && button->isEnabled(); }));
    EXPECT_EQ(proxyMode(), QStringLiteral("'manual'"));
    ASSERT_TRUE(app.click(QStringLiteral("connectButton")));
    ASSERT_TRUE(app.waitUntil([&] { return !clash->systemProxyOn() && button->isEnabled(); }));
    EXPECT_EQ(proxyMode(), QStringLiteral("'none'"));
}

// The tray menu follows the core and acts on it: connect (checked while
// connected), the mode, the current node, and showing the window.
TEST_F(MainScreenFlow, TrayMenuConnectsSwitchesModeAndShowsTheNode)
{
    TrayMenu menu;
    // Looks the item up afresh at each call and returns a copy, so polling sees menu updates. An
    // unknown key gives a default item instead of failing.
    auto entry = [&](const char* key) {
        for (const TrayManager::MenuItem& item : TrayManager::instance().menuItems())
            if (item.key == QLatin1String(key))
                return item;
        return TrayManager::MenuItem{};
    };
    EXPECT_TRUE(entry("connect").enabled);
    EXPECT_FALSE(entry("connect").checked);
    EXPECT_TRUE(entry("mode_rule").checked);
    EXPECT_FALSE(entry("node").enabled) << "information only";
    EXPECT_TRUE(entry("about").enabled) << "the About box is reached from the tray too";
    EXPECT_TRUE(app.waitUntil([&] {
        // The name must be non-empty first, because endsWith() is true for an empty string and the
        // check would pass before a node is known.
        return !clash->nowProxyName().isEmpty() &&
               entry("node").label.endsWith(clash->nowProxyName());
    }));

    TrayManager::instance().dispatchMenuItem(QStringLiteral("connect"));
    ASSERT_TRUE(app.waitUntil([&] { return clash->systemProxyOn() && entry("connect").checked; }));
    EXPECT_EQ(proxyMode(), QStringLiteral("'manual'"));

    TrayManager::instance().dispatchMenuItem(QStringLiteral("mode_global"));
    ASSERT_TRUE(app.waitUntil([&] { return clash->modeValue() == QStringLiteral("global"); }));
    EXPECT_TRUE(app.waitUntil([&] { return entry("mode_global").checked; }));
    EXPECT_FALSE(entry("mode_rule").checked);
    EXPECT_TRUE(app.waitForText(QStringLiteral("全局模式"))) << "the connect page follows";
    TrayManager::instance().dispatchMenuItem(QStringLiteral("mode_rule"));
    ASSERT_TRUE(app.waitUntil([&] { return clash->modeValue() == QStringLiteral("rule"); }));

    app.window()->hide();
    TrayManager::instance().dispatchMenuItem(QStringLiteral("show"));
    EXPECT_TRUE(app.window()->isVisible());

    // Connecting may still be running although the proxy is already on. The menu item becomes
    // enabled again when a new choice will count.
    ASSERT_TRUE(app.waitUntil([&] { return entry("connect").enabled; })) << "not busy";
    TrayManager::instance().dispatchMenuItem(QStringLiteral("connect"));
    ASSERT_TRUE(
        app.waitUntil([&] { return !clash->systemProxyOn() && !entry("connect").checked; }));
}

} // namespace
