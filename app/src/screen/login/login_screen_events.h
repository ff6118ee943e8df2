#pragma once

#include <QString>
#include <functional>
#include <memory>

// What the login screen does with the tray icon and the window's close
// button while it is shown (desktop only): a press on the icon brings the
// window back (with Control held: the menu), a secondary press opens the
// menu, "exit" runs the program's exit sequence, closing only hides the
// window (minimises it where there is no tray).
class LoginScreenEvents
{
public:
    virtual ~LoginScreenEvents() = default;

    // Listens from now until destroyed.
    static std::unique_ptr<LoginScreenEvents> listen();

    virtual void onTrayIconMouseDown() = 0;
    virtual void onTrayIconRightMouseDown() = 0;
    virtual void onTrayMenuItemClick(const QString& key) = 0;
    virtual void onWindowClose() = 0;

    // What ends the process (the exit sequence's last step); tests replace
    // it. Null restores the default.
    static void setExitHandler(std::function<void(int)> handler);
    static void exitProcess(int code);
};
