#pragma once

#include "rules/index_types.h"

#include <memory>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace clash::rules {

// DOMAIN-REGEX rules. Compiled into one RE2 set, a host is matched against
// every expression in a single pass; should the set outgrow RE2's memory
// bound, the expressions are tried one by one in rule order instead.
class RegexIndex
{
public:
    RegexIndex();
    RegexIndex(RegexIndex&&) noexcept;
    RegexIndex& operator=(RegexIndex&&) noexcept;
    ~RegexIndex();

    // False when RE2 refuses the expression.
    bool add(std::string_view pattern, uint32_t index);
    void finish(); // after the last add, before find
    uint32_t find(std::string_view host) const;
    bool empty() const { return m_indices.empty(); }
    uint32_t first() const { return m_indices.empty() ? kNoRule : m_indices.front(); }

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
    std::vector<uint32_t> m_indices; // rule index of each expression, ascending
};

} // namespace clash::rules
