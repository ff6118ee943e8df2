/*
 * Answers the views' read-only questions about the program by forwarding to the platform checks
 * and Qt's application settings or returning fixed text, with no state of its own.
 */
#include "main/app_info.h"

#include "main/start_up.h"
#include "platform/tray_manager.h"

#include <QCoreApplication>

bool AppInfo::isDesktop() const
{
    return ::isDesktop();
}

bool AppInfo::trayAvailable() const
{
    // The desktop test comes first, so the tray is not queried on a phone.
    return ::isDesktop() && TrayManager::isAvailable();
}

QString AppInfo::name() const
{
    return QStringLiteral("Corvel Pro");
}

QString AppInfo::version() const
{
    return QCoreApplication::applicationVersion();
}

QString AppInfo::credits() const
{
    return QStringLiteral("IP geolocation by DB-IP (https://db-ip.com), licensed under "
                          "CC BY 4.0 (https://creativecommons.org/licenses/by/4.0/).");
}
