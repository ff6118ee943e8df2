#include "rules/cidr_trie.h"

#include <algorithm>

namespace clash::rules {

namespace {

// Position 0 is the highest bit of the first byte; position 9 is byte 1 shifted right by 6.
unsigned bitAt(const std::array<uint8_t, 16>& bytes, unsigned position)
{
    return (bytes[position / 8] >> (7 - position % 8)) & 1u;
}

} // namespace

CidrTrie::CidrTrie() : m_v4(1), m_v6(1) {}

void CidrTrie::insert(const config::IpPrefix& prefix, uint32_t index)
{
    auto& nodes = prefix.v6 ? m_v6 : m_v4;
    uint32_t node = 0;
    for (unsigned position = 0; position < prefix.length; ++position) {
        const unsigned bit = bitAt(prefix.bytes, position);
        if (nodes[node].child[bit] == 0) {
            // Nodes are linked by index because emplace_back() may move the whole vector.
            nodes[node].child[bit] = static_cast<uint32_t>(nodes.size());
            nodes.emplace_back();
        }
        node = nodes[node].child[bit];
    }
    nodes[node].best = std::min(nodes[node].best, index);
    ++m_count;
}

uint32_t CidrTrie::find(const config::IpPrefix& address) const
{
    const auto& nodes = address.v6 ? m_v6 : m_v4;
    const unsigned bits = address.v6 ? 128 : 32;
    uint32_t node = 0;
    // A prefix of length 0 ends at the root, so the root counts before any step.
    uint32_t best = nodes[0].best;
    for (unsigned position = 0; position < bits; ++position) {
        node = nodes[node].child[bitAt(address.bytes, position)];
        if (node == 0)
            break;
        best = std::min(best, nodes[node].best);
    }
    return best;
}

} // namespace clash::rules
