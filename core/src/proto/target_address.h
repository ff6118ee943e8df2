#pragma once

#include <cstdint>
#include <string>

namespace clash::proto {

// Where a client wants to go: a host name or an IP literal, and a port.
struct TargetAddress
{
    std::string host;
    uint16_t port = 0;

    bool operator==(const TargetAddress&) const = default;
};

// "host:port", with IPv6 literals in brackets.
std::string toString(const TargetAddress& address);

} // namespace clash::proto
