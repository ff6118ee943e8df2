#pragma once

#include "outbound/server_options.h"
#include "proto/socks5.h"

namespace clash::outbound {

// A SOCKS5 server as upstream (RFC 1928, user/password per RFC 1929), for
// TCP and, with `udp: true`, UDP through its UDP ASSOCIATE relay.
class Socks5Node final : public Outbound
{
public:
    Socks5Node(std::string name, ServerOptions options, bool udp);
    std::string_view type() const override { return "Socks5"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;

private:
    // The CONNECT handshake: bytes read past the reply, or why it failed.
    net::awaitable<Result<std::string>> connect(net::Stream& stream,
                                                const proto::TargetAddress& destination) const;
    // Greeting, login and one command; the reply, with bytes read past it
    // left in `in`.
    net::awaitable<Result<proto::socks5::Request>>
    request(net::Stream& stream, std::string& in, uint8_t command,
            const proto::TargetAddress& destination) const;
    net::awaitable<UdpResult> associate();

    ServerOptions m_options;
    bool m_udp = false;
};

} // namespace clash::outbound
