#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// The desktop's notification facility.
class LocalNotifications
{
public:
    struct Settings
    {
        QString appName;
        // Label of the action a click on the notification triggers.
        QString defaultActionName;
    };

    virtual ~LocalNotifications();

    // Throws std::runtime_error when the facility cannot be used at all.
    virtual QCoro::Task<void> initialize(Settings settings) = 0;

    // Shows one notification under the caller's id; showing the same id
    // again replaces it. Throws std::runtime_error on failure.
    virtual QCoro::Task<void> show(int id, QString title, QString body) = 0;
};
