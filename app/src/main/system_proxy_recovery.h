#pragma once

#include <QCoro/QCoroTask>

class SystemProxy;

// At start, before anyone signs in: a run that ended without giving the
// desktop's proxy settings back (a crash, a kill, the power going) left them
// pointing at our port. When nothing listens there now, every program on
// the desktop is cut off, so the user's own settings are given back at once,
// whether or not this run ever starts its core. Settings that are not ours,
// or a port that answers, are left as they are. Answers whether it gave the
// settings back; never fails outward.
QCoro::Task<bool> recoverSystemProxy(SystemProxy& proxy, int ownPort);
