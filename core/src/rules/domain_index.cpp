/*
 * Finds the earliest domain rule for a host as the minimum over two tables, one of exact names and
 * one of suffixes.
 */
#include "rules/domain_index.h"

#include <algorithm>

namespace clash::rules {

void DomainIndex::addExact(std::string_view domain, uint32_t index)
{
    m_exact.keepLowest(domain, index);
}

void DomainIndex::addSuffix(std::string_view suffix, uint32_t index)
{
    m_suffix.keepLowest(suffix, index);
}

void DomainIndex::reserve(NameTable::Size exact, NameTable::Size suffixes)
{
    m_exact.reserve(exact);
    m_suffix.reserve(suffixes);
}

uint32_t DomainIndex::find(std::string_view host) const
{
    uint32_t best = m_exact.find(host);
    if (m_suffix.empty())
        return best;
    std::string_view candidate = host;
    while (!candidate.empty()) {
        // For "a.b.com" the probes are "a.b.com", "b.com" and "com". A longer suffix gets no
        // preference, since the lowest rule index decides.
        best = std::min(best, m_suffix.find(candidate));
        const size_t dot = candidate.find('.');
        if (dot == std::string_view::npos)
            break;
        candidate.remove_prefix(dot + 1);
    }
    return best;
}

} // namespace clash::rules
