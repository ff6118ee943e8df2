/*
 * Keeps single ports and port ranges apart, and finds the lowest rule index that covers a port.
 */
#include "rules/port_index.h"

#include <algorithm>

namespace clash::rules {

void PortIndex::add(const config::PortRange& range, uint32_t index)
{
    if (range.first == range.last) {
        keepLowest(m_single, range.first, index);
        return;
    }
    // Inserting after equal indices keeps the list ascending, which the early exits in find depend
    // on.
    const auto at = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                                     [](uint32_t i, const Range& r) { return i < r.index; });
    m_ranges.insert(at, {range, index});
}

uint32_t PortIndex::find(uint16_t port) const
{
    if (port == 0)
        return kNoRule;
    uint32_t best = kNoRule;
    if (const auto it = m_single.find(port); it != m_single.end())
        best = it->second;
    for (const Range& range : m_ranges) {
        // If the single port gave 4, a range of rule 2 is still tried, but one of rule 6 ends the
        // search.
        if (range.index >= best)
            break;
        if (port >= range.ports.first && port <= range.ports.last)
            return range.index;
    }
    return best;
}

} // namespace clash::rules
