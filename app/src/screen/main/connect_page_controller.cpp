/*
 * Feeds the connect page from the core service and passes the page's actions on. The constructor
 * looks the service up once and forwards its change signals as the controller's own; the getters
 * keep no copies and read the service afresh on each call, with defaults when there is none.
 * Connection and mode changes go through the shared CoreActions, while TUN changes go straight to
 * the service.
 */
#include "screen/main/connect_page_controller.h"

#include "base/service_registry.h"
#include "screen/main/core_actions.h"
#include "service/clash_service.h"
#include "translation/clash_translation.h"
#include "ui/view_guard.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcConnectPage, "corvel.screen.connect_page")

ConnectPageController::ConnectPageController(QObject* parent)
    : QObject(parent), m_service(ServiceRegistry::instance().find<ClashService>())
{
    // Connected before the service test, because the busy state belongs to CoreActions and is
    // reported even without a service.
    connect(&CoreActions::instance(), &CoreActions::busyChanged, this,
            &ConnectPageController::busyChanged);
    if (!m_service) {
        qCWarning(lcConnectPage) << "no core service: the page shows its defaults";
        return;
    }
    connect(m_service, &ClashService::configEntityChanged, this,
            &ConnectPageController::modeChanged);
    connect(m_service, &ClashService::systemProxyOnChanged, this,
            &ConnectPageController::systemProxyOnChanged);
    connect(m_service, &ClashService::nowProxyNameChanged, this,
            &ConnectPageController::nodeLabelChanged);
    connect(m_service, &ClashService::uploadRateChanged, this,
            &ConnectPageController::ratesChanged);
    connect(m_service, &ClashService::downloadRateChanged, this,
            &ConnectPageController::ratesChanged);
    connect(m_service, &ClashService::tunChanged, this, &ConnectPageController::tunChanged);
}

bool ConnectPageController::isGlobalMode(const std::optional<ClashConfigEntity>& config)
{
    return config && config->mode == QStringLiteral("global");
}

QString ConnectPageController::modeLabelFor(bool global)
{
    return ClashTranslations::instance().translate(global ? QStringLiteral("全局模式")
                                                          : QStringLiteral("规则模式"));
}

QString ConnectPageController::nodeLabelFor(const QString& nowProxyName)
{
    return nowProxyName.isEmpty()
               ? ClashTranslations::instance().translate(QStringLiteral("选择节点"))
               : nowProxyName;
}

// The negated test also catches NaN, for which every such comparison is false. The unit turns at
// 1024: 512 gives "512.0 KB/s", and 1536 gives 1536 / 1024 = "1.5 MB/s".
QString ConnectPageController::rateText(double kibPerSecond)
{
    if (!(kibPerSecond >= 0.0)) // negative or NaN: nothing sensible to show
        kibPerSecond = 0.0;
    if (kibPerSecond < 1024.0)
        return QStringLiteral("%1 KB/s").arg(kibPerSecond, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(kibPerSecond / 1024.0, 0, 'f', 1);
}

bool ConnectPageController::isGlobal() const
{
    // No service or no config record reads as rule mode.
    return m_service && isGlobalMode(m_service->configEntity());
}

bool ConnectPageController::systemProxyOn() const
{
    return m_service && m_service->systemProxyOn();
}

QString ConnectPageController::nodeLabel() const
{
    // A missing service is treated as an empty node name, which yields the prompt to choose one.
    return nodeLabelFor(m_service ? m_service->nowProxyName() : QString());
}

QString ConnectPageController::uploadText() const
{
    const QString speed = rateText(m_service ? m_service->uploadRate() : 0.0);
    return ClashTranslations::instance().translate(QStringLiteral("Upload speed"),
                                                   {{QStringLiteral("speed"), speed}});
}

QString ConnectPageController::downloadText() const
{
    const QString speed = rateText(m_service ? m_service->downloadRate() : 0.0);
    return ClashTranslations::instance().translate(QStringLiteral("Download speed"),
                                                   {{QStringLiteral("speed"), speed}});
}

bool ConnectPageController::isBusy() const
{
    return CoreActions::instance().isBusy();
}

void ConnectPageController::toggleConnection()
{
    // The proxy state read at the press decides the direction: on means clear it, off means set
    // it. CoreActions drops the press while a change is running.
    guardedViewCall("connect", [&] { CoreActions::instance().toggleConnection(systemProxyOn()); });
}

QCoro::Task<void> ConnectPageController::pressConnect()
{
    // The same change as toggleConnection(), but the caller can wait for its end. The task
    // completes at once when a change is already running.
    return CoreActions::instance().changeConnection(systemProxyOn());
}

void ConnectPageController::changeMode(bool global)
{
    if (!m_service)
        return;
    guardedViewCall("change the mode", [&] { CoreActions::instance().changeMode(global); });
    // The switch shows the mode the core reports, even when the change failed.
    Q_EMIT modeChanged();
}

bool ConnectPageController::tunOn() const
{
    return m_service && m_service->tunOn();
}

bool ConnectPageController::tunBusy() const
{
    return m_service && m_service->tunBusy();
}

void ConnectPageController::changeTun(bool on)
{
    if (!m_service) {
        Q_EMIT tunChanged(); // the switch goes back to off
        return;
    }
    // A discarded task runs to completion; setTunMode reports its own failures.
    m_service->setTunMode(on);
    // Emitted without waiting for the change, so the switch rereads tunOn() right away; the
    // service's own tunChanged brings later updates.
    Q_EMIT tunChanged();
}
