/*
 * Supplies two UDP refusals: the default for outbounds that carry none, which still records its
 * name in the chain, and one for nodes with UDP turned off.
 */
#include "outbound/outbound.h"

namespace clash::outbound {

net::awaitable<UdpResult> Outbound::openUdp(const proto::TargetAddress&, Chain& chain)
{
    chain.push_back(name());
    co_return UdpResult::failure("proxy '" + name() + "' (" + std::string(type()) +
                                 ") does not carry UDP");
}

UdpResult Outbound::udpDisabled() const
{
    return UdpResult::failure("proxy '" + name() + "' does not allow UDP (udp: false)");
}

} // namespace clash::outbound
