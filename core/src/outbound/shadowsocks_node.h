#pragma once

#include "outbound/server_options.h"
#include "outbound/shadowsocks_plugin.h"
#include "proto/shadowsocks_udp.h"

namespace clash::outbound {

// A Shadowsocks server with an AEAD cipher (aes-*-gcm,
// chacha20-ietf-poly1305) or one of the old stream ciphers, optionally
// behind the obfs or v2ray-plugin plugin. UDP goes to the server's port
// directly, as Shadowsocks servers relay it there whatever the plugin.
class ShadowsocksNode final : public Outbound
{
public:
    ShadowsocksNode(std::string name, ServerOptions server,
                    const proto::shadowsocks::AnyCipher& cipher, ShadowsocksPlugin plugin,
                    bool udp);
    std::string_view type() const override { return "Shadowsocks"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;
    net::awaitable<UdpResult> openUdp(const proto::TargetAddress& destination,
                                      Chain& chain) override;

private:
    ServerOptions m_server;
    proto::shadowsocks::AnyCipher m_cipher;
    ShadowsocksPlugin m_plugin;
    std::string m_key; // derived once from the password
    bool m_udp = false;
};

// Reads an `ss` entry: server, port, cipher, password, udp, plugin and
// plugin-opts. Ciphers and plugins we cannot speak are refused by name:
// such a node would otherwise send traffic the server cannot read.
Result<std::unique_ptr<Outbound>> makeShadowsocksNode(const config::ProxyConfig& proxy);

} // namespace clash::outbound
