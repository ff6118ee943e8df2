#pragma once

#include "outbound/outbound.h"
#include "outbound/trojan_fallback_guard.h"
#include "outbound/trojan_options.h"

#include <memory>

namespace clash::outbound {

// A trojan server as upstream: TLS (optionally a WebSocket inside it), then
// the request in front of the first payload.
class TrojanNode final : public Outbound
{
public:
    TrojanNode(std::string name, TrojanOptions options);
    std::string_view type() const override { return "Trojan"; }
    bool udp() const override { return m_options.udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    // A UDP ASSOCIATE request on a tunnel of its own; every datagram is
    // framed with its address.
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;

private:
    // The transport the request travels in: TCP, TLS and the WebSocket if asked.
    net::awaitable<DialResult> openTunnel() const;
    // The same, once the server is known to take the password.
    net::awaitable<DialResult> openCheckedTunnel();

    TrojanOptions m_options;
    std::shared_ptr<asio::ssl::context> m_tls;
    FallbackGuard m_guard;
};

} // namespace clash::outbound
