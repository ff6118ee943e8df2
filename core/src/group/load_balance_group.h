#pragma once

#include "config/profile.h"
#include "group/group.h"

#include <chrono>
#include <mutex>
#include <unordered_map>

namespace clash::group {

// "load-balance": spreads connections over the live members, either by a
// hash of the destination host (the same site keeps the same node), in turn,
// or in turn with stickiness (a site keeps the member it was first given for
// a while, and moves only when that member goes down).
class LoadBalanceGroup final : public Group
{
public:
    LoadBalanceGroup(std::string name, config::BalanceStrategy strategy)
        : Group(std::move(name)), m_strategy(strategy)
    {}
    std::string_view type() const override { return "LoadBalance"; }
    Outbound* now() const override;

protected:
    Outbound* pick(const proto::TargetAddress& destination) override;

private:
    static constexpr std::chrono::minutes kStickyFor{10};
    static constexpr size_t kMaxSticky = 4096;
    struct Sticky
    {
        Outbound* member;
        std::chrono::steady_clock::time_point until;
    };

    std::vector<Outbound*> alive() const;
    Outbound* sticky(const std::string& host, const std::vector<Outbound*>& candidates);

    config::BalanceStrategy m_strategy;
    std::atomic<size_t> m_turn{0};
    std::atomic<Outbound*> m_last{nullptr};
    std::mutex m_stickyMutex;
    std::unordered_map<std::string, Sticky> m_sticky;
};

} // namespace clash::group
