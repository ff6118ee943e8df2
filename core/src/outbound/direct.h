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
};

class Reject final : public Outbound
{
public:
    Reject() : Outbound("REJECT") {}
    std::string_view type() const override { return "Reject"; }
    bool udp() const override { return true; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
};

} // namespace clash::outbound
