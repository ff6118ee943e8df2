#pragma once

#include "outbound/outbound.h"

namespace clash::outbound {

class Direct final : public Outbound
{
public:
    Direct() : Outbound("DIRECT") {}
    std::string_view type() const override { return "Direct"; }
    bool udp() const override { return true; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;
};

class Reject final : public Outbound
{
public:
    Reject() : Outbound("REJECT") {}
    std::string_view type() const override { return "Reject"; }
    bool udp() const override { return true; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    // Datagrams are dropped rather than refused, so a client retrying a
    // rejected destination does not route and log every datagram again.
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;
};

} // namespace clash::outbound
