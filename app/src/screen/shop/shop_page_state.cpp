/*
 * Passes the panel service's plans on to the shop view and reduces its loading state to one word.
 * Nothing is cached: the service's signals are relayed and the view reads again.
 */
#include "shop_page_state.h"

#include "base/service_registry.h"
#include "service/panel/panel_service.h"
#include "translation/clash_translation.h"

ShopPageState::ShopPageState(QObject* parent)
    : QObject(parent), m_panel(ServiceRegistry::instance().find<PanelService>())
{
    if (!m_panel)
        return;
    connect(m_panel, &PanelService::plansChanged, this, &ShopPageState::plansChanged);
    // The status depends on the plan list as well as on the load state, so both signals announce
    // it.
    connect(m_panel, &PanelService::plansChanged, this, &ShopPageState::statusChanged);
    connect(m_panel, &PanelService::planLoadChanged, this, &ShopPageState::statusChanged);
}

QVariantList ShopPageState::plans() const
{
    return m_panel ? m_panel->plansValue() : QVariantList();
}

QString ShopPageState::status() const
{
    // Plans win over the load state: a reload or a failure keeps the cards on show.
    if (m_panel && !m_panel->plans().isEmpty())
        return {};
    if (m_panel && m_panel->plansLoading())
        return QStringLiteral("loading");
    if (m_panel && m_panel->plansFailed())
        return QStringLiteral("failed");
    // Also the answer when no panel service was found.
    return QStringLiteral("empty");
}

QString ShopPageState::statusText() const
{
    const QString current = status();
    const ClashTranslations& translations = ClashTranslations::instance();
    if (current == u"loading")
        return translations.translate(QStringLiteral("Loading plans..."));
    if (current == u"failed")
        return translations.translate(QStringLiteral("The plans could not be loaded"));
    if (current == u"empty")
        return translations.translate(QStringLiteral("No plans are on sale right now"));
    return {};
}

void ShopPageState::retry()
{
    if (m_panel)
        m_panel->retryPlans();
}
