#pragma once

#include "config/profile.h"
#include "config/result.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace clash::outbound {

// A trojan node's profile keys, checked. TLS is always on.
struct TrojanOptions
{
    std::string server;
    uint16_t port = 0;
    std::string key;        // hex(SHA224(password)); the password itself is not kept
    std::string serverName; // `sni`, by default the server
    bool skipCertVerify = false;
    std::vector<std::string> alpn;
    bool udp = false;
    bool webSocket = false; // `network: ws`
    std::string wsPath = "/";
    std::vector<std::pair<std::string, std::string>>
        wsHeaders; // `ws-opts.headers`, Host among them
};

Result<TrojanOptions> readTrojanOptions(const config::ProxyConfig& proxy);

} // namespace clash::outbound
