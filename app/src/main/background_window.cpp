/*
 * Hides, minimises or raises the one window held by WindowManager, and does nothing while none is
 * attached. Closing first asks whether a tray exists and falls back to minimising. After a hide, a
 * one-time notice is shown and remembered in the preference store.
 */
#include "main/background_window.h"

#include "base/preference_store.h"
#include "base/service_registry.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "service/notification_service.h"
#include "translation/clash_translation.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBackgroundWindow, "corvel.background_window")

namespace {

const auto kNoticeShownKey = QStringLiteral("tray_notice_shown");

// Once per installation: people who close the window expect the program to
// end, and the tray icon is easy to miss.
void noticeOnce()
{
    PreferenceStore* store = PreferenceStore::instance();
    // An unset key counts as not shown. Without a store the notice is skipped, as nothing could
    // remember it.
    if (!store || store->getBool(kNoticeShownKey).value_or(false))
        return;
    auto* notifications = ServiceRegistry::instance().find<NotificationService>();
    if (!notifications)
        return;
    // Set only once the notification service was found, so a close before its registration leaves
    // the notice for a later one.
    store->setBool(kNoticeShownKey, true);
    notifications->showNotification(ClashTranslations::instance().translate(
        QStringLiteral("Corvel Pro 仍在后台运行，点击托盘图标可打开窗口或退出")));
}

} // namespace

namespace BackgroundWindow {

void closeToBackground()
{
    WindowManager& windows = WindowManager::instance();
    if (!windows.window())
        return;
    if (!TrayManager::isAvailable()) {
        qCInfo(lcBackgroundWindow) << "no system tray: the window is minimised instead of hidden";
        windows.minimize();
        return;
    }
    windows.hide();
    noticeOnce();
}

void bringToFront()
{
    if (WindowManager::instance().window())
        WindowManager::instance().bringToFront();
}

} // namespace BackgroundWindow
