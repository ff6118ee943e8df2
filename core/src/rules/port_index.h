#pragma once

#include "config/rule_payload.h"
#include "rules/index_types.h"

#include <unordered_map>
#include <vector>

namespace clash::rules {

// SRC-PORT or DST-PORT rules: single ports in a hash map, ranges in a short
// list (profiles hold few of them).
class PortIndex
{
public:
    void add(const config::PortRange& range, uint32_t index);
    uint32_t find(uint16_t port) const; // port 0 means unknown and matches nothing
    bool empty() const { return m_single.empty() && m_ranges.empty(); }

private:
    struct Range
    {
        config::PortRange ports;
        uint32_t index;
    };

    std::unordered_map<uint16_t, uint32_t> m_single;
    std::vector<Range> m_ranges; // in rule order: the first hit is the lowest
};

} // namespace clash::rules
