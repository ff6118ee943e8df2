#pragma once

#include "outbound/server_options.h"
#include "outbound/transport.h"
#include "proto/vmess_crypto.h"

namespace clash::outbound {

// A VLESS server over TCP, WebSocket or HTTP/2, optionally inside TLS (the
// protocol encrypts nothing itself). UDP goes in a connection of its own
// per destination.
class VlessNode final : public Outbound
{
public:
    VlessNode(std::string name, ServerOptions server, proto::vmess::Bytes16 uuid,
              Transport transport, bool udp);
    std::string_view type() const override { return "Vless"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;

private:
    net::awaitable<DialResult> open(const proto::TargetAddress& destination, uint8_t command);

    ServerOptions m_server;
    proto::vmess::Bytes16 m_uuid;
    Transport m_transport;
    bool m_udp = false;
};

// Reads uuid, flow, network and its options, tls, servername and
// skip-cert-verify (client-fingerprint is accepted and has no effect).
// Flows other than none are refused by name.
Result<std::unique_ptr<Outbound>> makeVlessNode(const config::ProxyConfig& proxy);

} // namespace clash::outbound
