/*
 * Picks at compile time the class behind each desktop facility and hands it back as its base type,
 * so callers need no platform checks of their own. The last branch of the Windows/macOS checks
 * serves as the Linux one. The create functions make a new object on each call and give it to the
 * caller, while proxyManager() keeps a single proxy object for the whole process.
 */
#include "platform/platform_factory.h"

#include "platform/color_scheme.h"
#include "platform/launch_at_login.h"
#include "platform/local_notifications.h"
#include "platform/system_proxy.h"
#include "platform/termination_requests.h"

#include <QString>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#include "platform/unix/unix_termination_requests.h"
#endif

#if defined(Q_OS_WIN)
#include "platform/tray_notifications.h"
#include "platform/windows/run_key_autostart.h"
#include "platform/windows/wininet_system_proxy.h"
#elif defined(Q_OS_MACOS)
#include "platform/macos/launch_agent_autostart.h"
#include "platform/macos/networksetup_system_proxy.h"
#include "platform/tray_notifications.h"
#else
#include "platform/linux/freedesktop_notifications.h"
#include "platform/linux/linux_system_proxy.h"
#include "platform/linux/portal_color_scheme.h"
#include "platform/linux/xdg_autostart.h"
#endif

namespace PlatformFactory {

std::unique_ptr<SystemProxy> createSystemProxy()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinInetSystemProxy>();
#elif defined(Q_OS_MACOS)
    return std::make_unique<NetworkSetupSystemProxy>();
#else
    return std::make_unique<LinuxSystemProxy>();
#endif
}

std::unique_ptr<LaunchAtLogin> createLaunchAtLogin()
{
#if defined(Q_OS_WIN)
    return std::make_unique<RunKeyAutostart>();
#elif defined(Q_OS_MACOS)
    return std::make_unique<LaunchAgentAutostart>();
#else
    return std::make_unique<XdgAutostart>();
#endif
}

// On Windows and macOS the result shows its messages through TrayManager's icon, so show() throws
// until initAppTray() has run.
std::unique_ptr<LocalNotifications> createLocalNotifications()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return std::make_unique<TrayNotifications>();
#else
    return std::make_unique<FreedesktopNotifications>();
#endif
}

std::unique_ptr<TerminationRequests> createTerminationRequests()
{
#if defined(Q_OS_UNIX)
    // The constructor already installs the signal handlers, so the caller must keep the object
    // alive for as long as signals are to be reported.
    return std::make_unique<UnixTerminationRequests>();
#else
    // Windows ends a session through the application object's own signals.
    return std::make_unique<TerminationRequests>();
#endif
}

std::unique_ptr<ColorScheme> createColorScheme()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return std::make_unique<NoColorScheme>();
#else
    return std::make_unique<PortalColorScheme>();
#endif
}

} // namespace PlatformFactory

SystemProxy& proxyManager()
{
    // Initialised once, even when threads race for the first call. State such as ownPort() lives
    // in this object, so another one from createSystemProxy() would not share it.
    static const std::unique_ptr<SystemProxy> manager = PlatformFactory::createSystemProxy();
    return *manager;
}

QString PlatformFactory::trayIconPath()
{
#if defined(Q_OS_WIN)
    return QStringLiteral(":/qt/qml/Corvel/assets/images/app_tray.ico");
#else
    return QStringLiteral(":/qt/qml/Corvel/assets/images/app_tray.png");
#endif
}
