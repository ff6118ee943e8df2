/*
 * Reacts to tray and window events while the login screen holds the object that listen() returns.
 * On a desktop that object registers itself with the window and tray managers when built and
 * withdraws when destroyed, so its lifetime is the listening period. Elsewhere listen() returns an
 * object that registers nowhere and reacts only to the "exit" key. The static exit functions
 * forward to AppExit.
 */
#include "login_screen_events.h"

#include "main/app_exit.h"
#include "main/background_window.h"
#include "main/start_up.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"

namespace {

class DesktopEvents final : public LoginScreenEvents, public TrayListener, public WindowListener
{
public:
    DesktopEvents()
    {
        WindowManager::instance().addListener(this);
        TrayManager::instance().addListener(this);
    }
    // The managers were given `this`, so both registrations must end before the object does, or a
    // later event would reach a destroyed listener.
    ~DesktopEvents() override
    {
        TrayManager::instance().removeListener(this);
        WindowManager::instance().removeListener(this);
    }

    void onTrayIconMouseDown() override
    {
        if (TrayManager::isControlKeyHeld())
            TrayManager::instance().popUpContextMenu();
        else
            BackgroundWindow::bringToFront();
    }
    void onTrayIconRightMouseDown() override { TrayManager::instance().popUpContextMenu(); }
    void onTrayMenuItemClick(const QString& key) override
    {
        if (key == u"exit")
            AppExit::instance().quit();
    }
    void onWindowClose() override { BackgroundWindow::closeToBackground(); }
};

// Phones have no tray and no window to close; "exit" still ends the process.
class NoDesktopEvents final : public LoginScreenEvents
{
public:
    void onTrayIconMouseDown() override {}
    void onTrayIconRightMouseDown() override {}
    void onTrayMenuItemClick(const QString& key) override
    {
        if (key == u"exit")
            exitProcess(0);
    }
    void onWindowClose() override {}
};

} // namespace

std::unique_ptr<LoginScreenEvents> LoginScreenEvents::listen()
{
    if (isDesktop())
        return std::make_unique<DesktopEvents>();
    return std::make_unique<NoDesktopEvents>();
}

void LoginScreenEvents::setExitHandler(std::function<void(int)> handler)
{
    AppExit::setProcessExit(std::move(handler));
}

void LoginScreenEvents::exitProcess(int code)
{
    AppExit::exitProcess(code);
}
