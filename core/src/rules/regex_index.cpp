/*
 * Matches a host against many regular expressions and returns the lowest rule index that hits. add
 * registers an expression in an RE2 set and records its rule index at the same position. finish
 * compiles the set, or compiles the expressions separately if that fails, and find uses whichever
 * is ready.
 */
#include "rules/regex_index.h"

#include <algorithm>
#include <re2/re2.h>
#include <re2/set.h>

namespace clash::rules {

namespace {

RE2::Options regexOptions()
{
    RE2::Options options;
    options.set_case_sensitive(false); // host names are compared in lower case
    options.set_log_errors(false);
    // 64 MiB, for the set and also for each fallback expression.
    options.set_max_mem(64 << 20);
    return options;
}

} // namespace

struct RegexIndex::Compiled
{
    RE2::Set set{regexOptions(), RE2::UNANCHORED};
    bool setReady = false;
    std::vector<std::string> patterns;      // kept until the set compiles
    std::vector<std::unique_ptr<RE2>> each; // in rule order, the fallback
};

// The special members are defined here because unique_ptr needs the complete Compiled type to
// destroy it.
RegexIndex::RegexIndex() : m_compiled(std::make_unique<Compiled>()) {}
RegexIndex::RegexIndex(RegexIndex&&) noexcept = default;
RegexIndex& RegexIndex::operator=(RegexIndex&&) noexcept = default;
RegexIndex::~RegexIndex() = default;

bool RegexIndex::add(std::string_view pattern, uint32_t index)
{
    // RE2 numbers accepted expressions from zero and returns a negative value for a refused one.
    // Returning before the push keeps m_indices in step with that numbering.
    if (m_compiled->set.Add(re2::StringPiece(pattern.data(), pattern.size()), nullptr) < 0)
        return false;
    // Rules arrive in order; a rule set's entries share their line's index.
    m_indices.push_back(index);
    m_compiled->patterns.emplace_back(pattern);
    return true;
}

void RegexIndex::finish()
{
    if (m_indices.empty())
        return;
    m_compiled->setReady = m_compiled->set.Compile();
    if (!m_compiled->setReady) {
        for (const auto& pattern : m_compiled->patterns)
            m_compiled->each.push_back(std::make_unique<RE2>(pattern, regexOptions()));
    }
    m_compiled->patterns.clear();
    m_compiled->patterns.shrink_to_fit();
}

uint32_t RegexIndex::find(std::string_view host) const
{
    const re2::StringPiece text(host.data(), host.size());
    if (!m_compiled->setReady) {
        // The indices ascend, so the first hit is already the lowest.
        for (size_t i = 0; i < m_compiled->each.size(); ++i) {
            if (RE2::PartialMatch(text, *m_compiled->each[i]))
                return m_indices[i];
        }
        return kNoRule;
    }
    std::vector<int> hits;
    if (!m_compiled->set.Match(text, &hits))
        return kNoRule;
    uint32_t best = kNoRule;
    // Hits are expression numbers in no order to rely on, so the minimum is taken over all of
    // them.
    for (const int hit : hits)
        best = std::min(best, m_indices[static_cast<size_t>(hit)]);
    return best;
}

} // namespace clash::rules
