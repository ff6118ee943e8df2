/*
 * Chooses by measured delay: membersTested() stores the index of the new choice and now() reads
 * it; without any positive delay the old choice stays.
 */
#include "group/url_test_group.h"

namespace clash::group {

Outbound* UrlTestGroup::now() const
{
    const auto& all = members();
    const size_t index = m_current.load();
    return index < all.size() ? all[index] : nullptr;
}

void UrlTestGroup::membersTested()
{
    const auto& all = members();
    size_t best = all.size();
    int bestDelay = -1;
    for (size_t i = 0; i < all.size(); ++i) {
        const int delay = all[i]->history().lastDelay();
        if (delay > 0 && (bestDelay < 0 || delay < bestDelay)) {
            best = i;
            bestDelay = delay;
        }
    }
    if (best == all.size())
        return;
    const size_t current = m_current.load();
    const int currentDelay = current < all.size() ? all[current]->history().lastDelay() : -1;
    // With a tolerance of 50 and a current delay of 200, a best of 140 takes over (190 < 200)
    // while 160 does not (210).
    if (currentDelay < 0 || bestDelay + static_cast<int>(m_toleranceMs) < currentDelay)
        m_current = best;
}

} // namespace clash::group
