/*
 * Drives refreshes with a single-shot timer: after each due() nothing more fires until the owner
 * reports succeeded() or failed().
 */
#include "service/refresh_schedule.h"

#include <algorithm>
#include <limits>

namespace {

// QTimer counts in int milliseconds: about 24 days at most.
constexpr qint64 kLongestMs = std::numeric_limits<int>::max();

qint64 bounded(qint64 ms)
{
    return std::clamp(ms, RefreshSchedule::kMinimumMs, kLongestMs);
}

} // namespace

RefreshSchedule::RefreshSchedule(qint64 periodMs, QObject* parent)
    : QObject(parent), m_periodMs(bounded(periodMs))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RefreshSchedule::due);
}

void RefreshSchedule::setPeriod(qint64 periodMs)
{
    m_periodMs = bounded(periodMs);
}

void RefreshSchedule::succeeded()
{
    m_failures = 0;
    wait(m_periodMs);
}

void RefreshSchedule::failed()
{
    // Uses the count before this failure: a ten-minute period gives 1, 2, 4, 8, then 10 minutes.
    // The cap keeps the shift within qint64.
    const int doublings = std::min(m_failures, 30);
    ++m_failures;
    wait(std::min(kMinimumMs << doublings, m_periodMs));
}

void RefreshSchedule::stop()
{
    m_timer.stop();
    m_failures = 0;
}

void RefreshSchedule::wait(qint64 delayMs)
{
    // Bounded first, so the cast to int cannot overflow.
    m_nextDelayMs = bounded(delayMs);
    m_timer.start(int(m_nextDelayMs));
}
