#pragma once

#include <QCoro/QCoroTask>

// After a sign-in: the core service, registered and started, or the one
// already registered started again. A core that cannot be built or started
// is logged ("init clash service error") and a service that is not started
// is registered in its place, so the main screen still opens.
QCoro::Task<void> startCoreService();

// The plan service, registered at start-up; started again (or registered
// now if start-up could not). Failures are logged, never raised.
QCoro::Task<void> startPanelService();
