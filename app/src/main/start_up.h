#pragma once

#include <QCoro/QCoroTask>
#include <QString>

// True on macOS, Windows and Linux; false on phones. Gates the window manager,
// tray, autostart and window sizes.
bool isDesktop();

// Opens the preference store at `preferencesPath` (waiting until it is ready)
// and registers the theme controller.
QCoro::Task<void> initBasicServices(QString preferencesPath);

class QQuickWindow;

// Desktop only: sizes (400 by 600, also the minimum), centres and shows the
// first window once it exists.
QCoro::Task<void> initWindow(QQuickWindow* window);

// Registers the remaining services in their fixed order and answers whether
// the user counts as signed in. Never fails outward: a failure is printed and
// answered with false, keeping what was registered before it.
QCoro::Task<bool> initAppService();
