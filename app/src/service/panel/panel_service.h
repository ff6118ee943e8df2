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
    // An update is waiting for the panel.
    Q_PROPERTY(bool plansLoading READ plansLoading NOTIFY planLoadChanged)
    // The last update got no plans: the panel failed or could not be reached.
    Q_PROPERTY(bool plansFailed READ plansFailed NOTIFY planLoadChanged)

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
    // Starts an update at once (the shop's retry); failures end up in
    // plansFailed.
    Q_INVOKABLE void retryPlans();

    bool plansLoading() const { return m_plansLoading; }
    bool plansFailed() const { return m_plansFailed; }

    const QList<Plan>& plans() const { return m_plans; }
    QVariantList plansValue() const;

Q_SIGNALS:
    void plansChanged();
    void planLoadChanged();

private:
    QCoro::Task<void> updatePlansGuarded();
    void setPlanLoad(bool loading, bool failed);

    PanelProxy m_panelProxy;
    QList<Plan> m_plans;
    bool m_plansLoading = false;
    bool m_plansFailed = false;
};
