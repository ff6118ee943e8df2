#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "outbound/outbound.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clash::outbound {

// What every node that talks to a proxy server over TCP (optionally TLS)
// shares: address, credentials and the TLS switches.
struct ServerOptions
{
    std::string server;
    uint16_t port = 0;
    std::string username;
    std::string password;
    bool tls = false;
    bool skipCertVerify = false;
    std::string serverName;        // SNI and the name the certificate must carry
    std::vector<std::string> alpn; // offered in the TLS handshake
};

// A scalar of a node's map (or a nested options map) as written, untrimmed;
// nothing when absent or not a scalar.
std::optional<std::string> scalarOption(const config::yaml::Value* map, std::string_view key);

// Reads and checks the shared keys of a node's YAML map.
Result<ServerOptions> readServerOptions(const config::ProxyConfig& proxy);

// Connects to the server and runs the TLS handshake when asked.
net::awaitable<DialResult> openServerStream(const ServerOptions& options);

// A node's own handshake on its server stream: the bytes the server sent past
// the handshake, or why it failed.
using ServerHandshake = std::function<net::awaitable<Result<std::string>>(net::Stream&)>;

// Opens the server stream and runs `handshake` on it under the connect
// time-out; bytes read past the handshake stay in front of the stream.
net::awaitable<DialResult> dialServer(const ServerOptions& options, ServerHandshake handshake,
                                      std::string timeoutMessage);

} // namespace clash::outbound
