#pragma once

#include "rules/metadata.h"

#include <asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace clash::process {

struct ProcessInfo
{
    std::string name; // the program's file name, "curl"
    std::string path; // its full path, "/usr/bin/curl"
};

// Finds the program on this machine that opened a connection to one of our
// inbound ports. Implementations may cache briefly; find() is thread-safe.
class OwnerLookup
{
public:
    virtual ~OwnerLookup() = default;

    // The owner of the socket whose own end is source:sourcePort and, for
    // TCP, whose far end is our inbound port. Nothing when no such socket
    // exists here: the client is on another machine, or already gone.
    virtual std::optional<ProcessInfo> find(rules::Network network, const asio::ip::address& source,
                                            uint16_t sourcePort, uint16_t inboundPort) = 0;
};

// The lookup of this platform; one that finds nothing where there is none.
std::unique_ptr<OwnerLookup> makeOwnerLookup();

} // namespace clash::process
