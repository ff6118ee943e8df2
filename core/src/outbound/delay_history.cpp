/*
 * Keeps a bounded queue of delay results under one mutex, storing failures as 0.
 */
#include "outbound/delay_history.h"

namespace clash::outbound {

void DelayHistory::add(int delayMs)
{
    std::lock_guard lock(m_mutex);
    // A failed -1 is stored as 0, and lastDelay() turns it back into -1.
    m_records.push_back({std::chrono::system_clock::now(), delayMs < 0 ? 0 : delayMs});
    if (m_records.size() > kKept)
        m_records.pop_front();
}

std::vector<DelayRecord> DelayHistory::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return {m_records.begin(), m_records.end()};
}

int DelayHistory::lastDelay() const
{
    std::lock_guard lock(m_mutex);
    if (m_records.empty() || m_records.back().delay == 0)
        return -1;
    return m_records.back().delay;
}

} // namespace clash::outbound
