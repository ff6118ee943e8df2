#include "rules/domain_index.h"

#include <algorithm>

namespace clash::rules {

void DomainIndex::addExact(std::string_view domain, uint32_t index)
{
    keepLowest(m_exact, std::string(domain), index);
}

void DomainIndex::addSuffix(std::string_view suffix, uint32_t index)
{
    keepLowest(m_suffix, std::string(suffix), index);
}

void DomainIndex::reserve(size_t exact, size_t suffixes)
{
    m_exact.reserve(exact);
    m_suffix.reserve(suffixes);
}

uint32_t DomainIndex::find(std::string_view host) const
{
    uint32_t best = kNoRule;
    if (const auto it = m_exact.find(host); it != m_exact.end())
        best = it->second;
    if (m_suffix.empty())
        return best;
    std::string_view candidate = host;
    while (!candidate.empty()) {
        if (const auto it = m_suffix.find(candidate); it != m_suffix.end())
            best = std::min(best, it->second);
        const size_t dot = candidate.find('.');
        if (dot == std::string_view::npos)
            break;
        candidate.remove_prefix(dot + 1);
    }
    return best;
}

} // namespace clash::rules
