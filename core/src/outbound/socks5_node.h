#pragma once

#include "outbound/server_options.h"

namespace clash::outbound {

// A SOCKS5 server as upstream (RFC 1928, user/password per RFC 1929).
class Socks5Node final : public Outbound
{
public:
    Socks5Node(std::string name, ServerOptions options, bool udp);
    std::string_view type() const override { return "Socks5"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;

private:
    net::awaitable<Result<std::string>> handshake(net::Stream& stream,
                                                  const proto::TargetAddress& destination) const;

    ServerOptions m_options;
    bool m_udp = false;
};

} // namespace clash::outbound
