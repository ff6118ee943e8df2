#pragma once

#include "outbound/server_options.h"
#include "proto/shadowsocks_cipher.h"

namespace clash::outbound {

// A Shadowsocks server with an AEAD cipher (aes-*-gcm, chacha20-ietf-poly1305).
class ShadowsocksNode final : public Outbound
{
public:
    ShadowsocksNode(std::string name, ServerOptions server,
                    const proto::shadowsocks::CipherSpec& cipher, bool udp);
    std::string_view type() const override { return "Shadowsocks"; }
    bool udp() const override { return m_udp; }
    net::awaitable<DialResult> dial(const proto::TargetAddress& destination, Chain& chain) override;

private:
    ServerOptions m_server;
    proto::shadowsocks::CipherSpec m_cipher;
    std::string m_key; // derived once from the password
    bool m_udp = false;
};

// Reads an `ss` entry: server, port, cipher, password, udp. Plugins are
// refused by name: a node that needs one would otherwise send traffic the
// server cannot read.
Result<std::unique_ptr<Outbound>> makeShadowsocksNode(const config::ProxyConfig& proxy);

} // namespace clash::outbound
