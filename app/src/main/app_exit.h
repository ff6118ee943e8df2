#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

// The one way out of the program, whatever asks for it: the tray's "退出",
// the window's exit button where there is no tray, Ctrl+Q, or a termination
// request from the system. The window goes, the core service shuts down (the
// system proxy is given back, the lock released), then the process ends with
// status 0. A request while one is under way is ignored.
class AppExit : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using ProcessExit = std::function<void(int code)>;

    static AppExit& instance();
    static AppExit* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    // Starts the sequence without waiting for it (QML, signals, the tray).
    Q_INVOKABLE void quit();
    // The sequence itself; completes once the process was told to end.
    static QCoro::Task<void> run();
    static bool isRunning();

    // How the process ends; tests replace it. Null restores the default.
    static void setProcessExit(ProcessExit exit);
    static void exitProcess(int code);

private:
    AppExit() = default;
};
