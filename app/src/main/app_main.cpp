#include "main/app_main.h"

#include "base/service_registry.h"
#include "log/logger.h"
#include "main/about_box.h"
#include "main/app_exit.h"
#include "main/background_window.h"
#include "main/command_line.h"
#include "main/my_app.h"
#include "main/single_instance.h"
#include "main/start_up.h"
#include "main/tray_menu.h"
#include "main/window_memory.h"
#include "platform/platform_factory.h"
#include "platform/termination_requests.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"
#include "webview/web_engine_setup.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QLoggingCategory>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>

Q_LOGGING_CATEGORY(lcAppMain, "corvel.app_main")

namespace {

QString dataDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

} // namespace

QCoro::Task<void> startProgram(MyApp* app, QString preferencesPath)
{
    co_await initBasicServices(std::move(preferencesPath));
    if (!app->start()) {
        // Without its window the program could only run unseen: end it.
        qCCritical(lcAppMain).noquote()
            << "Corvel Pro cannot start: its window could not be loaded (see the QML errors above)";
        QTimer::singleShot(0, [] { AppExit::exitProcess(1); });
        co_return;
    }
    if (isDesktop()) {
        co_await initWindow(app->window());
        TrayManager::instance().initAppTray();
        TrayManager::instance().addListener(&AboutBox::instance());
    }
}

int appMain(int argc, char* argv[])
{
    QApplication::setOrganizationName(QStringLiteral("Corvel"));
    QApplication::setApplicationName(QStringLiteral("Corvel Pro"));
    QApplication::setApplicationVersion(QStringLiteral(CORVEL_APP_VERSION));
    // --help, --version and bad options end here, before anything needs a display.
    if (const std::optional<int> code = CommandLine::handle(argc, argv))
        return *code;
    // The embedded browser's set-up that must come before the application object.
    initializeWebEngine();
    // Qt Quick draws on the UI thread: a render thread of its own would hold
    // a second copy of every font face it draws (FreeType faces are made per
    // thread), about 10 MB for the CJK collections, for a UI with little to
    // animate.
    if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
    QApplication app(argc, argv);
    // QtWebEngine runs its helper processes from their own executable, so no
    // argument of ours ever marks this process as one of them.

    // A second launch shows the running client's window and ends, before it
    // touches the log, the core or the system proxy.
    SingleInstance instance;
    if (!instance.claim()) {
        std::fputs("Corvel Pro is already running; its window was brought to the front.\n", stderr);
        return 0;
    }
    Logger::install(QDir(dataDir()).filePath(QStringLiteral("logs")));

    QQuickStyle::setStyle(QStringLiteral("Material"));
    // "nssc" is the packaged font family with full Chinese coverage. Every
    // text uses it, not only the controls': a text in the system's default
    // family would pull in another face of the CJK collections for its
    // Chinese characters.
    QFont::insertSubstitution(QStringLiteral("nssc"), QStringLiteral("Noto Sans CJK SC"));
    QGuiApplication::setFont(QFont(QStringLiteral("nssc")));

    // Closing the window hides it (the shown screen decides); the tray's
    // exit entry ends the program.
    if (isDesktop())
        WindowManager::instance().setPreventClose(true);

    // Whoever asks the program to end gets the orderly exit.
    const auto termination = PlatformFactory::createTerminationRequests();
    QObject::connect(termination.get(), &TerminationRequests::requested, &app,
                     [] { AppExit::instance().quit(); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &app,
                     [] { BackgroundWindow::bringToFront(); });

    MyApp myApp;
    std::unique_ptr<TrayMenu> trayMenu;
    std::unique_ptr<WindowMemory> windowMemory;
    if (isDesktop()) {
        trayMenu = std::make_unique<TrayMenu>();
        windowMemory = std::make_unique<WindowMemory>();
    }
    startProgram(&myApp, QDir(dataDir()).filePath(QStringLiteral("preferences.json")));
    const int code = app.exec();
    windowMemory.reset();
    trayMenu.reset();
    ServiceRegistry::instance().clear();
    Logger::uninstall();
    return code;
}
