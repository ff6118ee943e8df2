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
    // Options every kind of group takes.
    struct Options
    {
        bool disableUdp = false; // carries no UDP whatever its members can
        bool hidden = false;     // clients may leave it off their lists; routing is unchanged
    };

    using Outbound::Outbound;

    bool isGroup() const override { return true; }
    // UDP goes to the current member, unless the group refuses it.
    bool udp() const override;
    void setOptions(Options options) { m_options = options; }
    bool hidden() const { return m_options.hidden; }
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
    Options m_options;
    std::vector<Outbound*> m_members;
    std::atomic<bool> m_used{false};
};

} // namespace clash::group
