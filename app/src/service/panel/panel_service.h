#pragma once

#include "bean/sub_plan.h"
#include "service/panel/panel_proxy.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <optional>

// The plans on sale, for the shop, in the order they were added.
class PanelService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList plans READ plansValue NOTIFY plansChanged)

public:
    explicit PanelService(QObject* parent = nullptr);

    // Schedules a plan update for the next turn of the event loop and
    // completes with the service at once.
    QCoro::Task<PanelService*> init();
    // Replaces `plans` with the panel's plans; nothing without a token or on
    // an empty answer. Raises PanelAddressError when no address is known.
    QCoro::Task<void> updatePlans();
    // The token of the registered UserService.
    std::optional<QString> getToken() const;

    const QList<Plan>& plans() const { return m_plans; }
    QVariantList plansValue() const;

Q_SIGNALS:
    void plansChanged();

private:
    QCoro::Task<void> updatePlansGuarded();

    PanelProxy m_panelProxy;
    QList<Plan> m_plans;
};
