#pragma once

#include "config/network_config.h"
#include "config/result.h"
#include "dns/udp_sockets.h"
#include "net/asio_types.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace clash::dns {

inline constexpr std::chrono::seconds kExchangeTimeout{5};

// One query to one nameserver over its transport: UDP through the shared
// sockets (retried over TCP when the answer is cut short), TCP, DNS over TLS
// (RFC 7858) or DNS over HTTPS (RFC 8484, POST over HTTP/1.1). Every query
// goes out with a random ID of its own; an answer with another ID or
// question is refused. Answers are at most 65535 bytes (the TCP framing's
// and the DoH reader's limit). `address` is the server's IP (the
// caller resolves names through the default nameservers); the server's name
// is still used for TLS. Sockets are prepared as the core's own, so they
// leave the machine directly while TUN mode is on.
net::awaitable<Result<Message>> exchange(UdpSockets& sockets, const config::NameServer& server,
                                         asio::ip::address address, Message query);

} // namespace clash::dns
