#pragma once

#include "inbound/dispatcher.h"
#include "inbound/inbound_auth.h"
#include "inbound/relay_ports.h"
#include "net/tcp_stream.h"

#include <chrono>
#include <memory>
#include <string>

namespace clash::inbound {

struct SessionContext
{
    Dispatcher* dispatcher = nullptr;
    std::shared_ptr<const InboundAuth> auth;
    // Where UDP associations register the ports they relay on.
    std::shared_ptr<RelayPorts> relayPorts;
    // How long a UDP flow may stay quiet before it is closed.
    std::chrono::steady_clock::duration udpTimeout = std::chrono::seconds(60);
};

// How long a client may take to send a request head or handshake.
inline constexpr std::chrono::seconds kHandshakeTimeout{30};
// How long a kept-alive HTTP client may stay silent between requests.
inline constexpr std::chrono::seconds kKeepAliveTimeout{60};

using ClientPtr = std::unique_ptr<net::TcpStream>;

// Each session owns its client; `buffered` holds bytes already read from it.
net::awaitable<void> serveHttp(ClientPtr client, std::string buffered, SessionContext context);
net::awaitable<void> serveSocks5(ClientPtr client, std::string buffered, SessionContext context);
net::awaitable<void> serveSocks4(ClientPtr client, std::string buffered, SessionContext context);
// A SOCKS5 UDP ASSOCIATE whose request was read: binds the relay socket,
// answers with its address and relays until the control connection ends.
net::awaitable<void> serveUdpAssociate(ClientPtr client, SessionContext context);
// Tells SOCKS5, SOCKS4 and HTTP apart by the first byte.
net::awaitable<void> serveMixed(ClientPtr client, SessionContext context);
net::awaitable<void> serveSocks(ClientPtr client, SessionContext context);

// Sends leftover client bytes upstream, then relays both ways until done.
net::awaitable<void> tunnel(net::Stream& client, Upstream& upstream, std::string_view leftover);

} // namespace clash::inbound
