#pragma once

#include "config/rule_payload.h"
#include "rules/index_types.h"

#include <array>
#include <vector>

namespace clash::rules {

// Address prefixes as a binary trie per family. Each node that ends a prefix
// keeps the lowest rule index of the prefixes ending there; a lookup walks
// the address's bits once (32 or 128 steps at most) and takes the minimum
// over the prefixes it passes.
class CidrTrie
{
public:
    CidrTrie();

    void insert(const config::IpPrefix& prefix, uint32_t index);
    uint32_t find(const config::IpPrefix& address) const; // a full-length prefix
    bool empty() const { return m_count == 0; }

private:
    struct Node
    {
        std::array<uint32_t, 2> child{0, 0}; // 0: none (the root is never a child)
        uint32_t best = kNoRule;
    };

    std::vector<Node> m_v4;
    std::vector<Node> m_v6;
    size_t m_count = 0;
};

} // namespace clash::rules
