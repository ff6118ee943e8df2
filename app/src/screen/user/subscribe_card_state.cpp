/*
 * Keeps one subscription record and makes its texts follow the clock. Setting a record or
 * refreshing emits the common signal, upon which bindings read the texts again with the current
 * time, and then schedules the next refresh. The timer calls refresh() in turn, so the chain keeps
 * itself going for as long as the record has a plan id.
 */
#include "subscribe_card_state.h"

#include "base/service_registry.h"
#include "subscribe_card_text.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <algorithm>
#include <chrono>

// The main screen's tab controller arrives with the main screen; a build
// without it has no tabs to switch.
#include "screen/main/tab_controller.h"

Q_LOGGING_CATEGORY(lcSubscribeCard, "corvel.subscribe_card")

SubscribeCardState::SubscribeCardState(QObject* parent) : QObject(parent)
{
    m_clock.setSingleShot(true);
    // Not a moment early: a text worked out before midnight would stay a day.
    m_clock.setTimerType(Qt::PreciseTimer);
    connect(&m_clock, &QTimer::timeout, this, &SubscribeCardState::refresh);
}

void SubscribeCardState::setSubscribeValue(const QVariant& value)
{
    m_value = value;
    // A value that is not a Subscribe leaves no record, and schedule() then stops the clock.
    m_subscribe.reset();
    if (value.canConvert<Subscribe>())
        m_subscribe = value.value<Subscribe>();
    Q_EMIT subscribeChanged();
    schedule();
}

void SubscribeCardState::refresh()
{
    Q_EMIT subscribeChanged();
    schedule();
}

void SubscribeCardState::schedule()
{
    if (!hasPlan()) {
        m_clock.stop();
        return;
    }
    const qint64 wait = msUntilNextRefresh(QDateTime::currentDateTime(), m_subscribe->expiredAt);
    // Starting a running timer replaces its wait, so one refresh at most is pending.
    m_clock.start(std::chrono::milliseconds(wait));
}

// At 23:30 with the expiry at 23:45 the wait is 900000 ms; the refresh after that waits for
// midnight.
qint64 SubscribeCardState::msUntilNextRefresh(const QDateTime& now,
                                              std::optional<qint64> expiredAtSeconds)
{
    const QDateTime local = now.toLocalTime();
    const QDateTime midnight(local.date().addDays(1), QTime(0, 0));
    qint64 wait = local.msecsTo(midnight);
    if (expiredAtSeconds) {
        const qint64 untilExpiry = *expiredAtSeconds * 1000 - now.toMSecsSinceEpoch();
        // A past expiry is left out, since it would pull the wait down to 1 ms and refresh without
        // pause.
        if (untilExpiry > 0)
            wait = std::min(wait, untilExpiry);
    }
    return std::max<qint64>(wait, 1);
}

bool SubscribeCardState::hasPlan() const
{
    // The other getters rely on this before they dereference the record; planName() needs just the
    // record.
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
    // The result is also false when the controller has no tab at this index.
    if (auto* tabs = ServiceRegistry::instance().find<TabController>())
        return tabs->animateTo(kShopTab);
    qCWarning(lcSubscribeCard) << "no main screen to show the shop on";
    return false;
}
