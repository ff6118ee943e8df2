#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "outbound/outbound.h"

#include <string>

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
    std::string serverName; // SNI and the name the certificate must carry
};

// Reads and checks the shared keys of a node's YAML map.
Result<ServerOptions> readServerOptions(const config::ProxyConfig& proxy);

// Connects to the server and runs the TLS handshake when asked.
net::awaitable<DialResult> openServerStream(const ServerOptions& options);

} // namespace clash::outbound
