#pragma once

#include "outbound/server_options.h"
#include "outbound/transport.h"
#include "proto/vmess_header.h"

namespace clash::outbound {

// The VMess keys of a node: who we are and how the body is protected.
struct VmessOptions
{
    proto::vmess::Bytes16 uuid{};
    proto::vmess::Bytes16 commandKey{};
    proto::vmess::Security security = proto::vmess::Security::Aes128Gcm;
    bool legacyHeader = false; // alterId > 0
    Transport transport;       // network: tcp, ws or h2
};

// Reads uuid, alterId, cipher, network and the transport keys of a vmess
// node, refusing what this core cannot speak with the reason.
Result<VmessOptions> readVmessOptions(const config::ProxyConfig& proxy, ServerOptions& server);

// Builds a vmess node from its profile entry, or says why it cannot.
Result<std::unique_ptr<Outbound>> makeVmessNode(const config::ProxyConfig& proxy);

// A VMess server (AEAD header with alterId 0, the older header otherwise)
// over TCP, WebSocket or HTTP/2, optionally inside TLS. UDP goes in a
// connection of its own per destination.
class VmessNode final : public Outbound
{
public:
    VmessNode(std::string name, ServerOptions server, VmessOptions options, bool udp);
    std::string_view type() const override { return "Vmess"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;

private:
    net::awaitable<DialResult> open(const proto::TargetAddress& destination, uint8_t command);
    net::awaitable<DialResult> handshake(StreamPtr stream, const proto::TargetAddress& destination,
                                         uint8_t command) const;

    ServerOptions m_server;
    VmessOptions m_options;
    bool m_udp = false;
};

} // namespace clash::outbound
