/*
 * Decides by regular expressions whether a node name is taken. NameFilter::make splits and
 * compiles both pattern lists up front and fails as a whole if one expression is bad, so accepts
 * only has to match and cannot fail on syntax.
 */
#include "provider/name_filter.h"

#include "config/text_util.h"

#include <algorithm>
#include <re2/re2.h>

namespace clash::provider {
namespace {

Result<std::vector<std::unique_ptr<re2::RE2>>> compileAll(std::string_view patterns)
{
    using R = Result<std::vector<std::unique_ptr<re2::RE2>>>;
    std::vector<std::unique_ptr<re2::RE2>> compiled;
    size_t start = 0;
    // "HK`JP" gives "HK" from 0 to 2, then "JP" from 3 to 5; start becomes 6, past the size of 5,
    // and the loop ends.
    while (start <= patterns.size()) {
        const size_t tick = std::min(patterns.find('`', start), patterns.size());
        const std::string_view pattern = patterns.substr(start, tick - start);
        start = tick + 1;
        // An empty expression would match every name, so a stray "`" at the end of an exclude list
        // would otherwise refuse all nodes.
        if (pattern.empty())
            continue;
        RE2::Options options;
        options.set_log_errors(false);
        auto regex =
            std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
        if (!regex->ok())
            return R::failure("regular expression " + config::quotedText(pattern) + ": " +
                              regex->error());
        compiled.push_back(std::move(regex));
    }
    return compiled;
}

bool anyMatches(const std::vector<std::unique_ptr<re2::RE2>>& regexes, std::string_view name)
{
    const re2::StringPiece text(name.data(), name.size());
    return std::any_of(regexes.begin(), regexes.end(),
                       [&](const auto& regex) { return RE2::PartialMatch(text, *regex); });
}

} // namespace

// Defined here because the header only declares RE2, and destroying the unique_ptr members needs
// the complete type.
NameFilter::NameFilter() = default;
NameFilter::NameFilter(NameFilter&&) noexcept = default;
NameFilter& NameFilter::operator=(NameFilter&&) noexcept = default;
NameFilter::~NameFilter() = default;

Result<NameFilter> NameFilter::make(std::string_view include, std::string_view exclude)
{
    NameFilter filter;
    auto in = compileAll(include);
    if (!in)
        return Result<NameFilter>::failure("filter " + in.error());
    auto out = compileAll(exclude);
    if (!out)
        return Result<NameFilter>::failure("exclude-filter " + out.error());
    filter.m_include = std::move(in.value());
    filter.m_exclude = std::move(out.value());
    return filter;
}

// Exclusion wins: with include "HK" and exclude "IPv6", the name "HK IPv6 01" is refused.
bool NameFilter::accepts(std::string_view name) const
{
    if (!m_include.empty() && !anyMatches(m_include, name))
        return false;
    return !anyMatches(m_exclude, name);
}

} // namespace clash::provider
