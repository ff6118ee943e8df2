/*
 * Stores names in an open-addressed hash table with linear probing, growing it before it is more
 * than half full.
 */
#include "rules/name_table.h"

#include <algorithm>
#include <functional>

namespace clash::rules {

namespace {

constexpr size_t kMinSlots = 16;

size_t slotsFor(size_t names)
{
    size_t slots = kMinSlots;
    // Eight names fit in 16 slots, nine need 32. A power of two is required because slotFor wraps
    // with a mask.
    while (slots < names * 2)
        slots *= 2;
    return slots;
}

} // namespace

void NameTable::reserve(Size size)
{
    m_names.reserve(m_names.size() + size.bytes);
    const size_t wanted = slotsFor(m_used + size.names);
    if (wanted > m_slots.size())
        rehash(wanted);
}

void NameTable::keepLowest(std::string_view name, uint32_t index)
{
    // The check also covers a table without slots, which slotFor could not probe: the first name
    // allocates 16.
    if ((m_used + 1) * 2 > m_slots.size())
        rehash(slotsFor(m_used + 1));
    Slot& slot = m_slots[slotFor(name)];
    if (slot.index != kNoRule) {
        slot.index = std::min(slot.index, index);
        return;
    }
    // The offset is the text's length before the name is appended.
    slot = {static_cast<uint32_t>(m_names.size()), static_cast<uint32_t>(name.size()), index};
    m_names += name;
    ++m_used;
}

uint32_t NameTable::find(std::string_view name) const
{
    return m_slots.empty() ? kNoRule : m_slots[slotFor(name)].index;
}

// The slot holding `name`, or the free one where it belongs. The table is
// never full, so the walk ends.
size_t NameTable::slotFor(std::string_view name) const
{
    const size_t mask = m_slots.size() - 1;
    for (size_t at = std::hash<std::string_view>{}(name)&mask;; at = (at + 1) & mask) {
        const Slot& slot = m_slots[at];
        if (slot.index == kNoRule || nameOf(slot) == name)
            return at;
    }
}

void NameTable::rehash(size_t slots)
{
    // The new array must be in place before slotFor runs, as it probes m_slots. Offsets stay valid
    // because m_names is untouched.
    std::vector<Slot> old(slots);
    old.swap(m_slots);
    for (const Slot& slot : old) {
        if (slot.index != kNoRule)
            m_slots[slotFor(nameOf(slot))] = slot;
    }
}

} // namespace clash::rules
