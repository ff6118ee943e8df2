#pragma once

#include "platform/local_notifications.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

// Shows local notifications through the desktop's notification facility.
// Each notification takes the next id of this run, counting from 0.
class NotificationService : public QObject
{
    Q_OBJECT

public:
    // Without a facility, the one the platform factory picks.
    explicit NotificationService(std::unique_ptr<LocalNotifications> facility = nullptr,
                                 QObject* parent = nullptr);
    ~NotificationService() override;

    // Initialises the facility (app name "Corvel Pro", default action "act")
    // and completes with this service. Throws when the facility cannot be
    // used at all.
    QCoro::Task<NotificationService*> init();

    // Title "Tovra", `text` as the body. A notification the desktop cannot
    // show is logged; the caller goes on either way.
    QCoro::Task<void> showNotification(QString text);

    int nextNotificationId() const { return m_nextId; }
    LocalNotifications& facility() const { return *m_facility; }

private:
    std::unique_ptr<LocalNotifications> m_facility;
    int m_nextId = 0;
};
