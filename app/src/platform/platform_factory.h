#pragma once

#include <memory>

class ColorScheme;
class SystemProxy;
class LaunchAtLogin;
class LocalNotifications;
class TerminationRequests;

// The one place that picks each facility's implementation for the system
// the program was built for.
namespace PlatformFactory {

std::unique_ptr<SystemProxy> createSystemProxy();
std::unique_ptr<LaunchAtLogin> createLaunchAtLogin();
std::unique_ptr<LocalNotifications> createLocalNotifications();
std::unique_ptr<TerminationRequests> createTerminationRequests();
// Qt 6.4 reads no light/dark preference by itself: Linux asks the desktop
// portal; elsewhere there is none yet.
std::unique_ptr<ColorScheme> createColorScheme();

} // namespace PlatformFactory

class QString;

namespace PlatformFactory {

// The packaged tray picture for this system (".ico" on Windows).
QString trayIconPath();

} // namespace PlatformFactory
