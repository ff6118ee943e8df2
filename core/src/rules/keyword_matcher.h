#pragma once

#include "rules/index_types.h"

#include <string_view>
#include <utility>
#include <vector>

namespace clash::rules {

// DOMAIN-KEYWORD rules as an Aho-Corasick automaton: one pass over the host
// finds every keyword it contains, however many keywords there are. Each
// state keeps the lowest rule index among the keywords ending there or at any
// of its suffix states, so the pass only takes a minimum.
class KeywordMatcher
{
public:
    KeywordMatcher();

    void add(std::string_view keyword, uint32_t index); // lower case, not empty
    void finish();                                      // after the last add, before find

    uint32_t find(std::string_view text) const;
    bool empty() const { return m_nodes.size() == 1; }

private:
    struct Node
    {
        std::vector<std::pair<char, uint32_t>> next; // sorted by character
        uint32_t fail = 0;
        uint32_t best = kNoRule;
    };

    uint32_t child(uint32_t node, char c) const; // 0 when there is none
    uint32_t step(uint32_t node, char c) const;

    std::vector<Node> m_nodes;
};

} // namespace clash::rules
