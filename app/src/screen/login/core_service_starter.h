#pragma once

#include <QCoro/QCoroTask>

// What the login screen starts on its way to the main screen; tests supply
// their own to observe the order or to hold a step open.
class MainScreenSteps
{
public:
    virtual ~MainScreenSteps() = default;

    // The core service, registered and started, or the one already
    // registered started again. A core that cannot be built or started is
    // logged ("init clash service error") and a service that is not started
    // is registered in its place, so the main screen still opens.
    virtual QCoro::Task<void> startCoreService() = 0;
    // The plan service, registered at start-up; started again (or
    // registered now if start-up could not). Failures are logged, never
    // raised.
    virtual QCoro::Task<void> startPanelService() = 0;

    // The steps in use; the program's own unless replaced.
    static MainScreenSteps& current();
    // Null restores the program's own.
    static void setCurrent(MainScreenSteps* steps);
};

// The program's steps: the real services in the registry.
class ProgramMainScreenSteps : public MainScreenSteps
{
public:
    QCoro::Task<void> startCoreService() override;
    QCoro::Task<void> startPanelService() override;
};
