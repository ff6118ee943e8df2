/*
 * Forwards TCP and UDP opens to the member that pick returns, which may itself be a group and
 * forward again. With no member to pick, opening fails with an error naming the group.
 */
#include "group/group.h"

namespace clash::group {

bool Group::udp() const
{
    const Outbound* current = now();
    return !m_options.disableUdp && current && current->udp();
}

net::awaitable<outbound::DialResult> Group::dial(const proto::TargetAddress& destination,
                                                 outbound::Chain& chain)
{
    // Added before the member is dialled, so nested groups appear outermost first.
    chain.push_back(name());
    // Read and cleared by takeUsed, which lets lazy health checks skip idle groups.
    m_used = true;
    Outbound* member = pick(destination);
    if (!member)
        co_return outbound::DialResult::failure("group '" + name() + "' has no member");
    co_return co_await member->dial(destination, chain);
}

net::awaitable<outbound::UdpResult> Group::openUdp(const proto::TargetAddress& destination,
                                                   outbound::Chain& chain)
{
    chain.push_back(name());
    m_used = true;
    Outbound* member = pick(destination);
    if (!member)
        co_return outbound::UdpResult::failure("group '" + name() + "' has no member");
    co_return co_await member->openUdp(destination, chain);
}

} // namespace clash::group
