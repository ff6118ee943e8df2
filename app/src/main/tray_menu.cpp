/*
 * Rebuilds the whole tray menu from the present state at each change instead of editing single
 * entries. Changes of screen, of the busy flag and of the core service all lead to refresh(),
 * which hands the list from items() to the tray. The service is looked up again on each screen
 * change, because it may appear or go while the menu lives. Clicks are passed on to CoreActions or
 * BackgroundWindow, and the menu is then drawn again.
 */
#include "main/tray_menu.h"

#include "base/service_registry.h"
#include "main/about_box.h"
#include "main/background_window.h"
#include "screen/login/navigator.h"
#include "screen/main/connect_page_controller.h"
#include "screen/main/core_actions.h"
#include "service/clash_service.h"
#include "translation/clash_translation.h"

namespace {

QString key(const char* name)
{
    return QString::fromLatin1(name);
}

} // namespace

TrayMenu::TrayMenu(QObject* parent) : QObject(parent)
{
    TrayManager& tray = TrayManager::instance();
    tray.addListener(this);
    connect(&tray, &TrayManager::menuReady, this, &TrayMenu::refresh);
    // The core service comes (sign-in) and the core's entries follow the screen.
    connect(&Navigator::instance(), &Navigator::currentScreenChanged, this, [this] {
        // Must come before refresh(), since items() reads the service pointer set here.
        watchCoreService();
        refresh();
    });
    connect(&CoreActions::instance(), &CoreActions::busyChanged, this, &TrayMenu::refresh);
    watchCoreService();
    refresh();
}

TrayMenu::~TrayMenu()
{
    // Qt ends the signal connections by itself, but the listener entry made in the constructor has
    // to be taken out by hand.
    TrayManager::instance().removeListener(this);
}

void TrayMenu::watchCoreService()
{
    ClashService* service = ServiceRegistry::instance().find<ClashService>();
    // Returning here keeps repeated calls from connecting the same service twice. The pointer
    // clears itself when the service is destroyed, so a successor is still noticed.
    if (service == m_service)
        return;
    for (const QMetaObject::Connection& connection : std::as_const(m_serviceConnections))
        disconnect(connection);
    m_serviceConnections.clear();
    m_service = service;
    if (!service)
        return;
    // The loop works because the three signals share one signature; one with other parameters
    // needs its own connect().
    for (auto changed : {&ClashService::systemProxyOnChanged, &ClashService::configEntityChanged,
                         &ClashService::nowProxyNameChanged})
        m_serviceConnections << connect(service, changed, this, &TrayMenu::refresh);
}

QList<TrayManager::MenuItem> TrayMenu::items() const
{
    const bool coreShown =
        m_service && Navigator::instance().currentScreen() == QLatin1String("main");
    const bool on = m_service && m_service->systemProxyOn();
    const bool global = m_service && ConnectPageController::isGlobalMode(m_service->configEntity());
    // An empty name, with or without a service, is shown as "未选择".
    const QString node = m_service ? m_service->nowProxyName() : QString();

    QList<TrayManager::MenuItem> items;
    items.append({key(kShow), translated(QStringLiteral("显示窗口"))});
    items.append({key(kConnect), translated(QStringLiteral("连接")),
                  coreShown && !CoreActions::instance().isBusy(), true, on, true});
    // Checked as the opposite of global, so without a service this entry is checked though
    // disabled.
    items.append(
        {key(kRuleMode), translated(QStringLiteral("规则模式")), coreShown, true, !global, true});
    items.append(
        {key(kGlobalMode), translated(QStringLiteral("全局模式")), coreShown, true, global});
    // Information only: the proxy page chooses nodes.
    items.append({key(kNode),
                  translated(QStringLiteral("当前节点: ")) +
                      (node.isEmpty() ? translated(QStringLiteral("未选择")) : node),
                  false, false, false, true});
    // Entries added later go here, above the separator.
    items.append(
        {AboutBox::kTrayKey, translated(QStringLiteral("关于")), true, false, false, true});
    items.append({key(kExit), translated(QStringLiteral("退出"))});
    return items;
}

void TrayMenu::refresh()
{
    TrayManager::instance().setMenuItems(items());
}

// A key without a branch here, such as kExit, only causes the refresh. The service is tested again
// because it may have gone since the menu was built.
void TrayMenu::onTrayMenuItemClick(const QString& choice)
{
    if (choice == key(kShow)) {
        BackgroundWindow::bringToFront();
    } else if (choice == key(kConnect) && m_service) {
        CoreActions::instance().toggleConnection(m_service->systemProxyOn());
    } else if (choice == key(kRuleMode) || choice == key(kGlobalMode)) {
        if (m_service)
            CoreActions::instance().changeMode(choice == key(kGlobalMode));
    }
    // A checkable entry toggled itself; the menu shows the state as it is.
    refresh();
}
