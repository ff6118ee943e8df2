#pragma once

#include "config/result.h"
#include "net/asio_types.h"

#include <chrono>
#include <functional>
#include <string>

namespace clash::net {

inline constexpr std::chrono::seconds kConnectTimeout{10};

// Resolves host (asynchronously, off the caller's thread) and connects to the
// first address that answers, with TCP_NODELAY set.
awaitable<Result<tcp::socket>> dialTcp(std::string host, uint16_t port,
                                       std::chrono::steady_clock::duration limit = kConnectTimeout);

// Connects to the first of addresses (resolved, and checked, by the caller)
// that answers, with TCP_NODELAY set.
awaitable<Result<tcp::socket>>
dialAddresses(std::vector<asio::ip::address> addresses, uint16_t port,
              std::chrono::steady_clock::duration limit = kConnectTimeout);

// Resolves a host name to its addresses; an IP literal is returned as is.
awaitable<Result<std::vector<asio::ip::address>>> resolveHost(std::string host);

// Replaces the system resolver behind resolveHost (the profile's DNS module
// while it is enabled); an empty function restores the system's.
using NameResolver = std::function<awaitable<Result<std::vector<asio::ip::address>>>(std::string)>;
void setNameResolver(NameResolver resolver);

} // namespace clash::net
