#pragma once

#include "net/h2_stream.h"
#include "net/ws_stream.h"
#include "outbound/server_options.h"

namespace clash::outbound {

// What carries a vmess or vless node's stream past TCP and TLS: nothing,
// a WebSocket or an HTTP/2 stream.
struct Transport
{
    enum class Kind { Tcp, WebSocket, Http2 };
    Kind kind = Kind::Tcp;
    net::WebSocketOptions webSocket; // network: ws
    net::H2Options h2;               // network: h2
};

// Reads `network` with ws-opts (or the older ws-path and ws-headers) or
// h2-opts. h2 runs over TLS with ALPN h2, so it turns TLS on in server.
// Other networks are refused, naming the ones spoken.
Result<Transport> readTransport(const config::yaml::Value* map, ServerOptions& server);

// Connects: TCP, TLS when the node asks, then the WebSocket or HTTP/2
// stream, under the connect time-out.
net::awaitable<DialResult> openTransport(const ServerOptions& server, const Transport& transport);

} // namespace clash::outbound
