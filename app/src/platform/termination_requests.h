#pragma once

#include <QObject>

// Requests from outside to end the program: on Unix the signals a session
// end, a kill or a terminal send (SIGTERM, SIGINT, SIGHUP). They arrive on
// the UI thread, so the program can end the orderly way (system proxy given
// back, core closed). A system without such requests never reports one.
class TerminationRequests : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    void requested(int signalNumber);
};
