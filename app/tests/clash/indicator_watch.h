#pragma once

#include "ui/loading_service.h"

#include <QTimer>
#include <functional>

// Looks at the screens every 100 ms while a test waits on something: whether
// the event loop kept turning, and whether the loading indicator showed
// while `waiting` held (a rule-list download under way, say).
class IndicatorWatch
{
public:
    IndicatorWatch(const LoadingService& loading, std::function<bool()> waiting)
    {
        QObject::connect(&m_ticker, &QTimer::timeout, [this, &loading, waiting] {
            ++m_ticks;
            m_shownWhileWaiting = m_shownWhileWaiting || (loading.isVisible() && waiting());
        });
        m_ticker.start(100);
    }

    int ticks() const { return m_ticks; }
    bool shownWhileWaiting() const { return m_shownWhileWaiting; }

private:
    QTimer m_ticker;
    int m_ticks = 0;
    bool m_shownWhileWaiting = false;
};
