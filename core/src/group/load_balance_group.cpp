/*
 * Picks a member for each connection: pick() takes the list from alive(), applies the configured
 * strategy and stores the result in m_last, which now() reports without choosing again. Round
 * robin and sticky sessions advance the same m_turn counter, while consistent hashing keeps no
 * state of its own.
 */
#include "group/load_balance_group.h"

#include <algorithm>
#include <functional>

namespace clash::group {
namespace {

// Rendezvous hashing: each host goes to the member with the highest score,
// so removing one member moves only the hosts that were on it.
Outbound* highestScore(const std::vector<Outbound*>& members, const std::string& host)
{
    Outbound* best = nullptr;
    size_t bestScore = 0;
    for (Outbound* member : members) {
        // The zero byte separates the two parts, so host "a" with member "bc" does not hash like
        // "ab" with "c".
        const size_t score = std::hash<std::string>{}(host + '\0' + member->name());
        if (!best || score > bestScore) {
            best = member;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

// Members not yet tested count as live. When no member qualifies, all are returned, so pick()
// still has something to try.
std::vector<Outbound*> LoadBalanceGroup::alive() const
{
    std::vector<Outbound*> result;
    for (Outbound* member : members())
        if (member->history().snapshot().empty() || member->history().lastDelay() > 0)
            result.push_back(member);
    return result.empty() ? members() : result;
}

Outbound* LoadBalanceGroup::now() const
{
    if (Outbound* last = m_last.load())
        return last;
    return members().empty() ? nullptr : members().front();
}

Outbound* LoadBalanceGroup::sticky(const std::string& host,
                                   const std::vector<Outbound*>& candidates)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_stickyMutex);
    if (const auto it = m_sticky.find(host);
        it != m_sticky.end() && it->second.until > now &&
        std::find(candidates.begin(), candidates.end(), it->second.member) != candidates.end()) {
        it->second.until = now + kStickyFor;
        return it->second.member;
    }
    // Expired entries are swept only once 4096 hosts are stored; if that frees nothing, the table
    // is emptied and hosts are assigned afresh.
    if (m_sticky.size() >= kMaxSticky)
        std::erase_if(m_sticky, [now](const auto& entry) { return entry.second.until <= now; });
    if (m_sticky.size() >= kMaxSticky)
        m_sticky.clear();
    Outbound* chosen = candidates[m_turn.fetch_add(1) % candidates.size()];
    // The host may still have an entry that expired or whose member is no longer a candidate; a
    // plain insert would keep that old one.
    m_sticky.insert_or_assign(host, Sticky{chosen, now + kStickyFor});
    return chosen;
}

Outbound* LoadBalanceGroup::pick(const proto::TargetAddress& destination)
{
    const auto candidates = alive();
    if (candidates.empty())
        return nullptr;
    Outbound* chosen = nullptr;
    switch (m_strategy) {
    case config::BalanceStrategy::RoundRobin:
        chosen = candidates[m_turn.fetch_add(1) % candidates.size()];
        break;
    case config::BalanceStrategy::StickySessions:
        chosen = sticky(destination.host, candidates);
        break;
    case config::BalanceStrategy::ConsistentHashing:
        chosen = highestScore(candidates, destination.host);
        break;
    }
    m_last = chosen;
    return chosen;
}

} // namespace clash::group
