#include "main/app_info.h"

#include "main/start_up.h"

#include <QCoreApplication>

bool AppInfo::isDesktop() const
{
    return ::isDesktop();
}

QString AppInfo::name() const
{
    return QStringLiteral("Corvel Pro");
}

QString AppInfo::version() const
{
    return QCoreApplication::applicationVersion();
}
