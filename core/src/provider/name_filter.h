#pragma once

#include "config/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace clash::provider {

// Which node names a group or provider takes: "filter" and "exclude-filter",
// each one or more regular expressions (RE2) separated by "`". A name is
// taken when it matches some filter expression (or there is none) and no
// exclude expression. Matching is unanchored: "HK" finds "🇭🇰 HK 01".
class NameFilter
{
public:
    NameFilter();
    NameFilter(NameFilter&&) noexcept;
    NameFilter& operator=(NameFilter&&) noexcept;
    ~NameFilter();

    // Fails with RE2's reason when an expression does not compile.
    static Result<NameFilter> make(std::string_view include, std::string_view exclude);

    bool accepts(std::string_view name) const;
    bool empty() const { return m_include.empty() && m_exclude.empty(); }

private:
    std::vector<std::unique_ptr<re2::RE2>> m_include;
    std::vector<std::unique_ptr<re2::RE2>> m_exclude;
};

} // namespace clash::provider
