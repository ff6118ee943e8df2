#pragma once

#include "platform/local_notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <optional>

// Linux: the desktop's notification server over D-Bus
// (org.freedesktop.Notifications on the session bus).
class FreedesktopNotifications : public LocalNotifications
{
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());

    QCoro::Task<void> initialize(Settings settings) override;
    QCoro::Task<void> show(int id, QString title, QString body) override;

    // The id the server gave the notification shown under our `id`.
    std::optional<uint> serverId(int id) const;

private:
    QDBusConnection m_bus;
    Settings m_settings;
    // The server numbers notifications itself, across all programs; ours are
    // mapped onto its ids so that showing one of ours again replaces only
    // our own notification, never another program's.
    QHash<int, uint> m_serverIds;
};
