#include "service/panel/panel_service.h"

#include "base/service_registry.h"
#include "service/panel/user_service.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPanel, "corvel.panel_service")

PanelService::PanelService(QObject* parent) : QObject(parent) {}

QCoro::Task<PanelService*> PanelService::init()
{
    QTimer::singleShot(0, this, [this] { updatePlansGuarded(); });
    co_return this;
}

QCoro::Task<void> PanelService::updatePlansGuarded()
{
    try {
        co_await updatePlans();
    } catch (const std::exception& e) {
        // A scheduled update has no caller to raise to.
        qCWarning(lcPanel).noquote() << "plan update ended:" << e.what();
    }
}

QCoro::Task<void> PanelService::updatePlans()
{
    const std::optional<QString> token = getToken();
    if (!token)
        co_return;
    QPointer<PanelService> self(this);
    const PanelProxy proxy = m_panelProxy;
    auto fetch = proxy.getPlans(*token);
    const std::optional<QList<Plan>> plans = co_await fetch;
    if (!self || !plans)
        co_return;
    // The panel's answer is the whole list: a later update (after signing
    // out and in) replaces it instead of showing every plan again.
    self->m_plans = *plans;
    Q_EMIT self->plansChanged();
}

std::optional<QString> PanelService::getToken() const
{
    const auto* users = ServiceRegistry::instance().find<UserService>();
    return users ? users->getToken() : std::nullopt;
}

QVariantList PanelService::plansValue() const
{
    QVariantList list;
    list.reserve(m_plans.size());
    for (const Plan& plan : m_plans)
        list.append(QVariant::fromValue(plan));
    return list;
}
