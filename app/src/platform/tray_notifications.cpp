/*
 * Shows notifications as messages of TrayManager's icon, so that icon has to exist first.
 */
#include "platform/tray_notifications.h"

#include "platform/tray_manager.h"

#include <QSystemTrayIcon>
#include <stdexcept>

QCoro::Task<void> TrayNotifications::initialize(Settings settings)
{
    Q_UNUSED(settings)
    co_return;
}

QCoro::Task<void> TrayNotifications::show(int id, QString title, QString body)
{
    Q_UNUSED(id)
    QSystemTrayIcon* icon = TrayManager::instance().trayIcon();
    // The exception is kept in the task and reaches the caller when it awaits the result.
    if (!icon || !QSystemTrayIcon::supportsMessages())
        throw std::runtime_error("the tray cannot show notifications");
    icon->showMessage(title, body);
    co_return;
}
