#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class ClashService;

// What the connect page and the tray menu ask of the core: connect or
// disconnect, and switch between rule and global mode. One connection change
// at a time: a press while one runs is ignored (the button shows it is
// busy). Failures end in a log line and a toast, never in the caller.
class CoreActions : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    static CoreActions& instance();

    bool isBusy() const { return m_busy; }

    // Acts on the state as it was drawn (`wasOn`): clears the system proxy
    // when it was on, sets it otherwise. False when ignored: busy, or no
    // core service.
    bool toggleConnection(bool wasOn);
    // The same, awaitable.
    QCoro::Task<void> changeConnection(bool wasOn);
    // Mode "global" or "rule"; false (with a toast) when the core refused.
    bool changeMode(bool global);

Q_SIGNALS:
    void busyChanged();

private:
    CoreActions() = default;
    void setBusy(bool busy);
    static QPointer<ClashService> service();

    bool m_busy = false;
};
