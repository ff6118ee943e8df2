#pragma once

#include "rules/name_table.h"

#include <string_view>

namespace clash::rules {

// DOMAIN and DOMAIN-SUFFIX rules as two hash tables. A suffix matches the name
// itself and every name below it, so a lookup tries the host and each of its
// parent names at a label boundary: a handful of probes whatever the rule count.
class DomainIndex
{
public:
    // Both take names already normalised (lower case, no trailing dot).
    void addExact(std::string_view domain, uint32_t index);
    void addSuffix(std::string_view suffix, uint32_t index);
    // Room for what is about to be added, so that a long list is not rehashed as it grows.
    void reserve(NameTable::Size exact, NameTable::Size suffixes);

    uint32_t find(std::string_view host) const;
    bool empty() const { return m_exact.empty() && m_suffix.empty(); }

private:
    NameTable m_exact;
    NameTable m_suffix;
};

} // namespace clash::rules
