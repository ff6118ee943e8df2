#include "main/app_exit.h"

#include "base/service_registry.h"
#include "platform/window_manager.h"
#include "service/clash_service.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QPointer>
#include <exception>

Q_LOGGING_CATEGORY(lcAppExit, "corvel.app_exit")

namespace {

bool s_running = false;

AppExit::ProcessExit defaultExit()
{
    return [](int code) { QCoreApplication::exit(code); };
}

AppExit::ProcessExit& processExit()
{
    static AppExit::ProcessExit exit = defaultExit();
    return exit;
}

} // namespace

AppExit& AppExit::instance()
{
    static AppExit exit;
    return exit;
}

AppExit* AppExit::create(QQmlEngine*, QJSEngine*)
{
    AppExit* exit = &instance();
    QJSEngine::setObjectOwnership(exit, QJSEngine::CppOwnership);
    return exit;
}

void AppExit::quit()
{
    // run() catches everything it can meet; a discarded task still finishes.
    run();
}

bool AppExit::isRunning()
{
    return s_running;
}

QCoro::Task<void> AppExit::run()
{
    if (s_running)
        co_return;
    s_running = true;
    qCInfo(lcAppExit) << "exiting: window away, core service closing";
    // Gone from the screen at once; hidden, not closed, since a close
    // request only hides or minimises the window.
    if (WindowManager::instance().window())
        WindowManager::instance().hide();
    if (QPointer<ClashService> clash = ServiceRegistry::instance().find<ClashService>()) {
        try {
            co_await clash->closeClashDaemon();
        } catch (const std::exception& e) {
            // Ending goes on: the next start gives back a proxy left behind.
            qCWarning(lcAppExit) << "closing the core service failed:" << e.what();
        }
    }
    s_running = false;
    exitProcess(0);
}

void AppExit::setProcessExit(ProcessExit exit)
{
    processExit() = exit ? std::move(exit) : defaultExit();
}

void AppExit::exitProcess(int code)
{
    processExit()(code);
}
