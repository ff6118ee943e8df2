#pragma once

#include "net/ws_stream.h"
#include "outbound/server_options.h"
#include "proto/vmess_header.h"

#include <optional>

namespace clash::outbound {

// The VMess keys of a node: who we are and how the body is protected.
struct VmessOptions
{
    proto::vmess::Bytes16 commandKey{};
    proto::vmess::Security security = proto::vmess::Security::Aes128Gcm;
    std::optional<net::WebSocketOptions> webSocket; // network: ws
};

// Reads uuid, alterId, cipher, network and the WebSocket keys of a vmess
// node, refusing what this core cannot speak with the reason.
Result<VmessOptions> readVmessOptions(const config::ProxyConfig& proxy,
                                      const ServerOptions& server);

// Builds a vmess node from its profile entry, or says why it cannot.
Result<std::unique_ptr<Outbound>> makeVmessNode(const config::ProxyConfig& proxy);

// A VMess server (AEAD header, alterId 0) over TCP or WebSocket, either
// optionally inside TLS.
class VmessNode final : public Outbound
{
public:
    VmessNode(std::string name, ServerOptions server, VmessOptions options, bool udp);
    std::string_view type() const override { return "Vmess"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;

private:
    net::awaitable<DialResult> handshake(StreamPtr stream,
                                         const proto::TargetAddress& destination) const;

    ServerOptions m_server;
    VmessOptions m_options;
    bool m_udp = false;
};

} // namespace clash::outbound
