/*
 * Counts queries in flight, in total and per source address, and ties each admitted query to a
 * Ticket whose destructor gives the place back.
 */
#include "dns/query_limits.h"

namespace clash::dns {

QueryLimits::Ticket::~Ticket()
{
    // A moved-from ticket holds null, so each place is released once.
    if (m_limits)
        m_limits->release(m_source);
}

std::optional<QueryLimits::Ticket>
QueryLimits::admit(const std::optional<asio::ip::address>& source)
{
    std::lock_guard lock(m_mutex);
    if (m_inFlight >= kMaxInFlight)
        return std::nullopt;
    if (source) {
        size_t& count = m_bySource[*source];
        if (count >= kMaxPerSource)
            return std::nullopt;
        ++count;
    }
    ++m_inFlight;
    return std::optional<Ticket>(std::in_place, this, source);
}

void QueryLimits::release(const std::optional<asio::ip::address>& source)
{
    std::lock_guard lock(m_mutex);
    --m_inFlight;
    if (!source)
        return;
    // Dropping zero counts keeps the map from growing with every address seen.
    if (auto found = m_bySource.find(*source); found != m_bySource.end() && --found->second == 0)
        m_bySource.erase(found);
}

} // namespace clash::dns
