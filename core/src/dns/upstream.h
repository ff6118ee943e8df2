#pragma once

#include "config/network_config.h"
#include "config/result.h"
#include "net/asio_types.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace clash::dns {

using Message = std::vector<uint8_t>;

inline constexpr std::chrono::seconds kExchangeTimeout{5};

// One query to one nameserver over its transport: UDP (retried over TCP
// when the answer is cut short), TCP, DNS over TLS (RFC 7858) or DNS over
// HTTPS (RFC 8484, POST over HTTP/1.1). `address` is the server's IP (the
// caller resolves names through the default nameservers); the server's name
// is still used for TLS. Sockets are prepared as the core's own, so they
// leave the machine directly while TUN mode is on.
net::awaitable<Result<Message>> exchange(const config::NameServer& server,
                                         asio::ip::address address, Message query);

} // namespace clash::dns
