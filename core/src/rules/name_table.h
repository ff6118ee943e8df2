#pragma once

#include "rules/index_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clash::rules {

// Names mapped to the lowest rule index given for each. Rule lists carry
// hundreds of thousands of domains; a node-based map costs an allocation or
// two per name, and building, freeing and the heap left behind all show. Here
// the names lie back to back in one text and the slots in one open-addressed
// array, so a table is two allocations whatever its size.
class NameTable
{
public:
    struct Size
    {
        size_t names = 0;
        size_t bytes = 0;
    };

    // Room for what is about to be added, so that nothing grows on the way.
    void reserve(Size size);
    void keepLowest(std::string_view name, uint32_t index);
    // The index kept for exactly this name, or kNoRule.
    uint32_t find(std::string_view name) const;
    bool empty() const { return m_used == 0; }

private:
    struct Slot
    {
        uint32_t offset = 0;
        uint32_t size = 0;
        uint32_t index = kNoRule; // kNoRule: the slot is free
    };

    size_t slotFor(std::string_view name) const;
    std::string_view nameOf(const Slot& slot) const
    {
        return {m_names.data() + slot.offset, slot.size};
    }
    void rehash(size_t slots);

    std::string m_names;
    std::vector<Slot> m_slots; // a power of two in size, at most half used
    size_t m_used = 0;
};

} // namespace clash::rules
