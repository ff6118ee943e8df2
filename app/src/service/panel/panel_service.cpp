/*
 * Fetches the plans on sale from the panel with the signed-in user's token and publishes them
 * together with a loading and a failed flag. init() and retryPlans() go through a guarded wrapper
 * that logs exceptions, while a direct caller of updatePlans() gets them raised. A fetch that
 * fails sets the flag and leaves the earlier plans in place.
 */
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
    setPlanLoad(true, false);
    // Copied into the coroutine frame, because the service may be destroyed during the request and
    // its own proxy with it.
    const PanelProxy proxy = m_panelProxy;
    std::optional<QList<Plan>> plans;
    try {
        auto fetch = proxy.getPlans(*token);
        plans = co_await fetch;
    } catch (...) {
        if (self)
            self->setPlanLoad(false, true);
        throw;
    }
    if (!self)
        co_return;
    // A list with no plans in it counts as loaded; an answer without a value counts as failed.
    self->setPlanLoad(false, !plans.has_value());
    if (!plans)
        co_return;
    // The panel's answer is the whole list: a later update (after signing
    // out and in) replaces it instead of showing every plan again.
    self->m_plans = *plans;
    Q_EMIT self->plansChanged();
}

void PanelService::retryPlans()
{
    updatePlansGuarded();
}

void PanelService::setPlanLoad(bool loading, bool failed)
{
    // Flags that stay the same send no signal.
    if (m_plansLoading == loading && m_plansFailed == failed)
        return;
    m_plansLoading = loading;
    m_plansFailed = failed;
    Q_EMIT planLoadChanged();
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
