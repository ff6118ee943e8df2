/*
 * Stores the choice as an index into members(): select() takes the first member with the given
 * name, and now() returns null if the index is out of range.
 */
#include "group/select_group.h"

namespace clash::group {

Outbound* SelectGroup::now() const
{
    const auto& all = members();
    const size_t index = m_selected.load();
    return index < all.size() ? all[index] : nullptr;
}

bool SelectGroup::select(std::string_view name)
{
    const auto& all = members();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->name() == name) {
            m_selected = i;
            return true;
        }
    }
    return false;
}

} // namespace clash::group
