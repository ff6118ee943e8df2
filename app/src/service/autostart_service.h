#pragma once

#include "platform/launch_at_login.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <memory>

// Whether the system starts the client when the user logs in, as read at
// start-up. The client offers no control that changes it.
class AutostartService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)

public:
    // Without a facility, the one the platform factory picks.
    explicit AutostartService(std::unique_ptr<LaunchAtLogin> facility = nullptr,
                              QObject* parent = nullptr);
    ~AutostartService() override;

    // Prepares the facility with the application's name and the running
    // executable, reads whether launch at login is on, completes with this
    // service. A facility that cannot be read leaves the flag false (logged):
    // it must not fail the start-up it is the last step of.
    QCoro::Task<AutostartService*> init();

    bool launchAtLogin() const { return m_launchAtLogin; }
    LaunchAtLogin& facility() const { return *m_facility; }

Q_SIGNALS:
    void launchAtLoginChanged();

private:
    void setLaunchAtLogin(bool enabled);

    std::unique_ptr<LaunchAtLogin> m_facility;
    bool m_launchAtLogin = false;
};
