#include "subscribe_card_state.h"

#include "base/service_registry.h"
#include "subscribe_card_text.h"

#include <QDateTime>
#include <QLoggingCategory>

// The main screen's tab controller arrives with the main screen; a build
// without it has no tabs to switch.
#include "screen/main/tab_controller.h"

Q_LOGGING_CATEGORY(lcSubscribeCard, "corvel.subscribe_card")

SubscribeCardState::SubscribeCardState(QObject* parent) : QObject(parent) {}

void SubscribeCardState::setSubscribeValue(const QVariant& value)
{
    m_value = value;
    m_subscribe.reset();
    if (value.canConvert<Subscribe>())
        m_subscribe = value.value<Subscribe>();
    Q_EMIT subscribeChanged();
}

bool SubscribeCardState::hasPlan() const
{
    return m_subscribe && m_subscribe->planId.has_value();
}

QString SubscribeCardState::planName() const
{
    return m_subscribe ? m_subscribe->planName().toString() : QString();
}

QString SubscribeCardState::desc() const
{
    return hasPlan() ? getDesc(*m_subscribe, QDateTime::currentMSecsSinceEpoch()).text : QString();
}

bool SubscribeCardState::expired() const
{
    return hasPlan() && getDesc(*m_subscribe, QDateTime::currentMSecsSinceEpoch()).expired;
}

double SubscribeCardState::progress() const
{
    return hasPlan() ? getProgress(*m_subscribe).ratio : 0.0;
}

QString SubscribeCardState::usage() const
{
    return hasPlan() ? getProgress(*m_subscribe).line : QString();
}

bool SubscribeCardState::buySubscription()
{
    constexpr int kShopTab = 1;
    if (auto* tabs = ServiceRegistry::instance().find<TabController>())
        return tabs->animateTo(kShopTab);
    qCWarning(lcSubscribeCard) << "no main screen to show the shop on";
    return false;
}
