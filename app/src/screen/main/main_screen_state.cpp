/*
 * Holds the main screen's state and links it to the window, the tray, the core service and the tab
 * controller. start() runs once and does the wiring: it joins the window and tray listeners,
 * queues the stored theme, watches the core's settings and puts a new tab controller in the
 * service registry. Tab changes from a tap or from the controller meet in onTabChanged(), which
 * updates the index QML reads. The destructor undoes the listener and controller links, while
 * closing and quitting are handed to BackgroundWindow and AppExit.
 */
#include "screen/main/main_screen_state.h"

#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/app_exit.h"
#include "main/background_window.h"
#include "screen/controller/theme_controller.h"
#include "service/clash_service.h"
#include "service/panel/user_service.h"
#include "ui/view_guard.h"

#include <QLoggingCategory>
#include <QSysInfo>
#include <QTimer>
#include <memory>

Q_LOGGING_CATEGORY(lcMainScreen, "corvel.screen.main_screen")

MainScreenState::MainScreenState(QObject* parent) : QObject(parent) {}

MainScreenState::~MainScreenState()
{
    // The listeners were added only if start() ran, so a screen that was never shown has nothing
    // to remove.
    if (m_started) {
        WindowManager::instance().removeListener(this);
        TrayManager::instance().removeListener(this);
    }
    // The registry owns the controller, so it can outlive this screen; its signals are cut before
    // the members they use are gone.
    if (m_tabController)
        disconnect(m_tabController, nullptr, this, nullptr);
}

int MainScreenState::appIconTopMargin() const
{
    return QSysInfo::productType() == QLatin1String("macos") ? 25 : 0;
}

QString MainScreenState::mode() const
{
    // Service, settings and the mode inside them can each be absent, so all three are checked
    // before the dereference.
    if (m_clashService && m_clashService->configEntity() && m_clashService->configEntity()->mode)
        return *m_clashService->configEntity()->mode;
    return QStringLiteral("Direct");
}

void MainScreenState::start()
{
    if (m_started)
        return;
    // Set before the work starts: if startListening() stops halfway, the destructor still removes
    // the listeners and a second start() cannot add them twice.
    m_started = true;
    guardedViewCall("start the main screen", [&] { startListening(); });
}

void MainScreenState::startListening()
{
    WindowManager::instance().addListener(this);
    TrayManager::instance().addListener(this);
    changeTheme();
    watchCoreService();
    // Traffic used and expiry stay current while this screen is shown.
    if (auto* users = ServiceRegistry::instance().find<UserService>())
        users->keepAccountFresh(this);

    auto controller = std::make_unique<TabController>(kTabCount, 0);
    // Taken before the move below empties the unique_ptr.
    TabController* raw = controller.get();
    connect(raw, &TabController::currentIndexChanged, this, &MainScreenState::onTabChanged);
    // A later main screen's controller replaces (and deletes) this one; the
    // view then stops following it instead of touching a dead object.
    connect(raw, &QObject::destroyed, this, [this] { Q_EMIT tabControllerChanged(); });
    // Only a controller the registry accepted is kept and announced; otherwise tabController stays
    // null and select() does nothing.
    if (!ServiceRegistry::instance().replace<TabController>(std::move(controller)))
        return;
    m_tabController = raw;
    Q_EMIT tabControllerChanged();
}

void MainScreenState::watchCoreService()
{
    // Looked up once per screen. Without a service, mode() keeps answering "Direct".
    m_clashService = ServiceRegistry::instance().find<ClashService>();
    if (!m_clashService)
        return;
    connect(m_clashService, &ClashService::configEntityChanged, this, [this] {
        qCDebug(lcMainScreen).noquote() << "current mode: " + mode();
        Q_EMIT modeChanged();
    });
}

void MainScreenState::select(int index)
{
    guardedViewCall("switch tabs", [&] {
        // The controller's own signal may report the same move. Going from tab 0 to 2, whichever
        // call comes first stores 2, and the other finds the index equal and emits nothing.
        if (m_tabController && m_tabController->animateTo(index))
            onTabChanged();
    });
}

void MainScreenState::onTabChanged()
{
    if (!m_tabController || m_tabController->currentIndex() == m_currentIndex)
        return;
    m_currentIndex = m_tabController->currentIndex();
    Q_EMIT currentIndexChanged();
}

void MainScreenState::changeTheme()
{
    // Re-applies (and stores again) the theme chosen at start, on the next
    // turn of the event loop. Nothing chosen stays nothing chosen: storing
    // the light default would stop the look following the desktop.
    QTimer::singleShot(0, this, [] {
        // Both are looked up when the timer fires, not when start() runs; if either is absent the
        // theme is left alone.
        PreferenceStore* store = PreferenceStore::instance();
        auto* theme = ServiceRegistry::instance().find<ThemeController>();
        if (!store || !theme)
            return;
        const std::optional<bool> dark = store->getBool(QStringLiteral("dark_theme"));
        if (!dark)
            return;
        // A discarded task still runs to completion.
        theme->changeTheme(*dark ? ThemeController::ThemeType::dark
                                 : ThemeController::ThemeType::light);
    });
}

void MainScreenState::startDragging()
{
    if (WindowManager::instance().window())
        WindowManager::instance().startDragging();
}

void MainScreenState::onTrayIconMouseDown()
{
    // With the control key held, a click opens the tray menu; a plain click brings the window
    // forward.
    if (TrayManager::isControlKeyHeld()) {
        TrayManager::instance().popUpContextMenu();
        return;
    }
    BackgroundWindow::bringToFront();
}

void MainScreenState::onTrayMenuItemClick(const QString& key)
{
    if (key == QLatin1String("exit"))
        AppExit::instance().quit();
}

void MainScreenState::onWindowClose()
{
    // The process and the core keep running.
    BackgroundWindow::closeToBackground();
}

void MainScreenState::setProcessExit(ProcessExit exit)
{
    AppExit::setProcessExit(std::move(exit));
}

QCoro::Task<void> MainScreenState::exitApp()
{
    return AppExit::run();
}
