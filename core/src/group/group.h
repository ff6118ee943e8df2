#pragma once

#include "outbound/outbound.h"

#include <atomic>
#include <vector>

namespace clash::group {

using outbound::Outbound;

// A named set of members (nodes or other groups) that picks one member per
// connection. Members are owned by the runtime and outlive the group.
class Group : public Outbound
{
public:
    using Outbound::Outbound;

    bool isGroup() const override { return true; }
    void setMembers(std::vector<Outbound*> members) { m_members = std::move(members); }
    const std::vector<Outbound*>& members() const { return m_members; }

    // The member connections currently leave through (reported as "now").
    virtual Outbound* now() const = 0;
    // Called after each health-check result of a member.
    virtual void membersTested() {}

    net::awaitable<outbound::DialResult> dial(const proto::TargetAddress& destination,
                                              outbound::Chain& chain) override;
    // UDP leaves through the member a connection would use now.
    net::awaitable<outbound::UdpResult> openUdp(const proto::TargetAddress& destination,
                                                outbound::Chain& chain) override;

    // Whether a connection used the group since the last call (for lazy checks).
    bool takeUsed() { return m_used.exchange(false); }

protected:
    virtual Outbound* pick(const proto::TargetAddress&) { return now(); }

private:
    std::vector<Outbound*> m_members;
    std::atomic<bool> m_used{false};
};

} // namespace clash::group
