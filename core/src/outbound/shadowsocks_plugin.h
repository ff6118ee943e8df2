#pragma once

#include "net/ws_stream.h"
#include "outbound/obfs_stream.h"
#include "outbound/server_options.h"

namespace clash::outbound {

// What a Shadowsocks node's `plugin` puts between it and the server.
struct ShadowsocksPlugin
{
    enum class Kind { None, Obfs, V2ray };
    Kind kind = Kind::None;
    // obfs: plugin-opts {mode: http|tls, host}
    ObfsStream::Mode obfsMode = ObfsStream::Mode::Http;
    std::string obfsHost;
    // v2ray-plugin: plugin-opts {mode: websocket, tls, skip-cert-verify,
    // host, path, headers, mux}
    net::WebSocketOptions webSocket;
    bool tls = false;
    bool skipCertVerify = false;
    bool mux = true;
};

// Reads `plugin` and `plugin-opts`; a plugin or mode we do not speak is
// refused by name.
Result<ShadowsocksPlugin> readShadowsocksPlugin(const config::ProxyConfig& proxy);

// The server stream with the plugin's layer in place: obfs around TCP, or a
// WebSocket (in TLS when asked, multiplexed when asked).
net::awaitable<DialResult> openPluginStream(const ServerOptions& server,
                                            const ShadowsocksPlugin& plugin);

} // namespace clash::outbound
