/*
 * Reads once, at start-up, whether the system launches the client at login, and keeps the answer
 * as an observable flag. The platform facility has to be set up before it is asked.
 */
#include "service/autostart_service.h"

#include "main/app_info.h"
#include "platform/launch_at_login.h"
#include "platform/platform_factory.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <exception>

Q_LOGGING_CATEGORY(lcAutostart, "corvel.autostart_service")

AutostartService::AutostartService(std::unique_ptr<LaunchAtLogin> facility, QObject* parent)
    : QObject(parent),
      m_facility(facility ? std::move(facility) : PlatformFactory::createLaunchAtLogin())
{}

AutostartService::~AutostartService() = default;

QCoro::Task<AutostartService*> AutostartService::init()
{
    const AppInfo info;
    m_facility->setup(info.name(), QCoreApplication::applicationFilePath());
    try {
        // Goes through the setter, so views hear of it only when the answer differs from the
        // initial false.
        setLaunchAtLogin(m_facility->isEnabled());
    } catch (const std::exception& e) {
        // The flag keeps its previous value and the task still completes with this service.
        qCWarning(lcAutostart).noquote()
            << "launch at login unknown:" << QString::fromUtf8(e.what());
    }
    co_return this;
}

void AutostartService::setLaunchAtLogin(bool enabled)
{
    if (m_launchAtLogin == enabled)
        return;
    m_launchAtLogin = enabled;
    Q_EMIT launchAtLoginChanged();
}
