/*
 * Builds a trie of keywords and then links it so that one pass over a text finds the lowest rule
 * index among the keywords inside it. Nodes live in one vector and refer to each other by
 * position, with node 0 as the root. add grows the trie, finish computes the failure links, and
 * find follows both.
 */
#include "rules/keyword_matcher.h"

#include <algorithm>
#include <queue>

namespace clash::rules {

KeywordMatcher::KeywordMatcher() : m_nodes(1) {}

void KeywordMatcher::add(std::string_view keyword, uint32_t index)
{
    uint32_t node = 0;
    for (const char c : keyword) {
        // Zero can mean "no child" because the root is never anyone's child.
        uint32_t next = child(node, c);
        if (next == 0) {
            next = static_cast<uint32_t>(m_nodes.size());
            auto& edges = m_nodes[node].next;
            const auto at = std::lower_bound(edges.begin(), edges.end(), std::make_pair(c, 0u));
            // The edge goes in before the node is appended: emplace_back may reallocate m_nodes
            // and leave the reference to the edges dangling.
            edges.insert(at, {c, next});
            m_nodes.emplace_back();
        }
        node = next;
    }
    m_nodes[node].best = std::min(m_nodes[node].best, index);
}

void KeywordMatcher::finish()
{
    // Breadth first, so a node's failure state is complete before its children need it.
    std::queue<uint32_t> pending;
    for (const auto& [c, next] : m_nodes[0].next)
        pending.push(next);
    while (!pending.empty()) {
        const uint32_t node = pending.front();
        pending.pop();
        for (const auto& [c, next] : m_nodes[node].next) {
            uint32_t fail = m_nodes[node].fail;
            while (fail != 0 && child(fail, c) == 0)
                fail = m_nodes[fail].fail;
            const uint32_t target = child(fail, c);
            m_nodes[next].fail = target == next ? 0 : target;
            // With "abc" as rule 5 and "bc" as rule 2, the node for "abc" fails to the one for
            // "bc" and takes over 2.
            m_nodes[next].best = std::min(m_nodes[next].best, m_nodes[m_nodes[next].fail].best);
            pending.push(next);
        }
    }
}

uint32_t KeywordMatcher::child(uint32_t node, char c) const
{
    const auto& edges = m_nodes[node].next;
    const auto at = std::lower_bound(edges.begin(), edges.end(), std::make_pair(c, 0u));
    return (at != edges.end() && at->first == c) ? at->second : 0;
}

uint32_t KeywordMatcher::step(uint32_t node, char c) const
{
    while (true) {
        if (const uint32_t next = child(node, c); next != 0)
            return next;
        if (node == 0)
            return 0;
        // A failure link leads to a shorter suffix, so the loop reaches the root at the latest.
        node = m_nodes[node].fail;
    }
}

uint32_t KeywordMatcher::find(std::string_view text) const
{
    uint32_t best = kNoRule;
    if (empty())
        return best;
    uint32_t node = 0;
    for (const char c : text) {
        node = step(node, c);
        best = std::min(best, m_nodes[node].best);
    }
    return best;
}

} // namespace clash::rules
