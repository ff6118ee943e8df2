#pragma once

#include <QCoro/QCoroTask>

class SystemProxy;

// At start, before anyone signs in: a run that ended without giving the
// desktop's proxy settings back (a crash, a kill, the power going) left them
// pointing at our port. Unless our own core serves that port, every program
// on the desktop is cut off or, worse, sends its traffic to whatever program
// took the port since; so the user's own settings are given back at once,
// whether or not this run ever starts its core. Our core is recognised by
// its control interface (on controllerPort), which answers only to this
// process's secret and reports the port. Settings that are not ours are left
// as they are. Answers whether it gave the settings back; never fails outward.
QCoro::Task<bool> recoverSystemProxy(SystemProxy& proxy, int ownPort, int controllerPort);
