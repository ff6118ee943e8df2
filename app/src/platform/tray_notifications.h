#pragma once

#include "platform/local_notifications.h"

// Windows and macOS: notifications shown as messages of the tray icon.
class TrayNotifications : public LocalNotifications
{
public:
    QCoro::Task<void> initialize(Settings settings) override;
    QCoro::Task<void> show(int id, QString title, QString body) override;
};
