#include "shop_page_state.h"

#include "base/service_registry.h"
#include "service/panel/panel_service.h"

ShopPageState::ShopPageState(QObject* parent)
    : QObject(parent), m_panel(ServiceRegistry::instance().find<PanelService>())
{
    if (m_panel)
        connect(m_panel, &PanelService::plansChanged, this, &ShopPageState::plansChanged);
}

QVariantList ShopPageState::plans() const
{
    return m_panel ? m_panel->plansValue() : QVariantList();
}
