#pragma once

#include "config/rule_payload.h"

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace clash::rules {

using Network = config::Network; // Network::Tcp, Network::Udp

// What is known about a connection when a policy is chosen.
struct Metadata
{
    Network network = Network::Tcp;
    std::string host; // name as requested, may be empty; an IP literal counts as the address
    std::optional<asio::ip::address> dstIp;
    std::optional<asio::ip::address> srcIp;
    uint16_t srcPort = 0; // 0: unknown
    uint16_t dstPort = 0; // 0: unknown
    uint16_t inPort = 0;  // the local port the client reached us on; 0: unknown
    // Set when the host could not be resolved: IP rules are then passed over
    // instead of asking for a resolution again.
    bool resolveFailed = false;
    // The program on this machine that opened the connection, filled in when
    // a process rule asks (Decision::NeedsProcess); empty when not found.
    std::string processName;
    std::string processPath;
    bool processLookedUp = false;
};

} // namespace clash::rules
