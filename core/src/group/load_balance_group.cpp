#include "group/load_balance_group.h"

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
        const size_t score = std::hash<std::string>{}(host + '\0' + member->name());
        if (!best || score > bestScore) {
            best = member;
            bestScore = score;
        }
    }
    return best;
}

} // namespace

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

Outbound* LoadBalanceGroup::pick(const proto::TargetAddress& destination)
{
    const auto candidates = alive();
    if (candidates.empty())
        return nullptr;
    Outbound* chosen = m_strategy == config::BalanceStrategy::RoundRobin
                           ? candidates[m_turn.fetch_add(1) % candidates.size()]
                           : highestScore(candidates, destination.host);
    m_last = chosen;
    return chosen;
}

} // namespace clash::group
