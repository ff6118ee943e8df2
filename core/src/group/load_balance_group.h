#pragma once

#include "config/profile.h"
#include "group/group.h"

namespace clash::group {

// "load-balance": spreads connections over the live members, either by a
// hash of the destination host (the same site keeps the same node) or in turn.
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
    std::vector<Outbound*> alive() const;

    config::BalanceStrategy m_strategy;
    std::atomic<size_t> m_turn{0};
    std::atomic<Outbound*> m_last{nullptr};
};

} // namespace clash::group
