#include "login_screen_events.h"

#include "main/start_up.h"
#include "platform/tray_manager.h"
#include "platform/window_manager.h"

#include <QCoreApplication>

namespace {

std::function<void(int)>& exitHandler()
{
    static std::function<void(int)> handler = [](int code) { QCoreApplication::exit(code); };
    return handler;
}

class DesktopEvents final : public LoginScreenEvents, public TrayListener, public WindowListener
{
public:
    DesktopEvents()
    {
        WindowManager::instance().addListener(this);
        TrayManager::instance().addListener(this);
    }
    ~DesktopEvents() override
    {
        TrayManager::instance().removeListener(this);
        WindowManager::instance().removeListener(this);
    }

    void onTrayIconMouseDown() override
    {
        if (TrayManager::isControlKeyHeld())
            TrayManager::instance().popUpContextMenu();
        else if (WindowManager::instance().window())
            WindowManager::instance().show();
    }
    void onTrayIconRightMouseDown() override { TrayManager::instance().popUpContextMenu(); }
    void onTrayMenuItemClick(const QString& key) override
    {
        if (key != u"exit")
            return;
        // With close prevented this raises the close event, which hides.
        if (WindowManager::instance().window())
            WindowManager::instance().close();
        exitProcess(0);
    }
    void onWindowClose() override
    {
        if (WindowManager::instance().window())
            WindowManager::instance().hide();
    }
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
    exitHandler() = handler ? std::move(handler) : [](int code) { QCoreApplication::exit(code); };
}

void LoginScreenEvents::exitProcess(int code)
{
    exitHandler()(code);
}
