#include "main/app_main.h"

#include "base/service_registry.h"
#include "log/logger.h"
#include "main/about_box.h"
#include "main/command_line.h"
#include "main/my_app.h"
#include "main/start_up.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "webview/web_engine_setup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QQuickStyle>
#include <QStandardPaths>

namespace {

QString dataDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

// Program start after the toolkit is up: basic services, the root
// application, then (desktop) the first window.
QCoro::Task<void> startProgram(MyApp* app)
{
    co_await initBasicServices(QDir(dataDir()).filePath(QStringLiteral("preferences.json")));
    if (!app->start()) {
        QCoreApplication::exit(1);
        co_return;
    }
    if (isDesktop()) {
        co_await initWindow(app->window());
        TrayManager::instance().initAppTray();
        TrayManager::instance().addListener(&AboutBox::instance());
    }
}

} // namespace

int appMain(int argc, char* argv[])
{
    QApplication::setOrganizationName(QStringLiteral("Corvel"));
    QApplication::setApplicationName(QStringLiteral("Corvel Pro"));
    QApplication::setApplicationVersion(QStringLiteral(CORVEL_APP_VERSION));
    // --help, --version and bad options end here, before anything needs a display.
    if (const std::optional<int> code = CommandLine::handle(argc, argv))
        return *code;
    // The embedded browser must be set up before the application object.
    initializeWebEngine();
    QApplication app(argc, argv);
    Logger::install(QDir(dataDir()).filePath(QStringLiteral("logs")));
    // QtWebEngine runs its helper processes from their own executable, so no
    // argument of ours ever marks this process as one of them.

    QQuickStyle::setStyle(QStringLiteral("Material"));
    // "nssc" is the packaged font family with full Chinese coverage.
    QFont::insertSubstitution(QStringLiteral("nssc"), QStringLiteral("Noto Sans CJK SC"));

    // Closing the window hides it (the shown screen decides); the tray's
    // exit entry ends the program.
    if (isDesktop())
        WindowManager::instance().setPreventClose(true);

    MyApp myApp;
    startProgram(&myApp);
    const int code = app.exec();
    ServiceRegistry::instance().clear();
    Logger::uninstall();
    return code;
}
