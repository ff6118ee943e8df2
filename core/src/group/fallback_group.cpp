/*
 * Picks the first member that is untested or has a positive last delay, else the first member.
 */
#include "group/fallback_group.h"

namespace clash::group {

Outbound* FallbackGroup::now() const
{
    const auto& all = members();
    for (Outbound* member : all)
        if (member->history().snapshot().empty() || member->history().lastDelay() > 0)
            return member;
    return all.empty() ? nullptr : all.front();
}

} // namespace clash::group
