#pragma once

#include "net/asio_types.h"

#include <string>
#include <vector>

namespace clash::net {

// How the core's own outgoing sockets leave the machine while TUN mode
// routes everything else into the device: marked (when the process may set
// marks) and bound to the interface that carries the default route, so the
// policy rules send them straight out and they can never loop through the
// device. Process-wide, like the routes it answers.
struct OutboundPolicy
{
    uint32_t mark = 0;                           // SO_MARK; 0: none
    std::string device;                          // SO_BINDTODEVICE; empty: none
    std::vector<asio::ip::address> tunAddresses; // a socket that got one of these looped
};

void setOutboundPolicy(OutboundPolicy policy);
OutboundPolicy outboundPolicy();

// Applies the policy to a socket that is open but not yet connected.
void prepareOutbound(int fd);
// True when a connected socket's local address is the device's own: its
// traffic went into the device instead of out of the machine.
bool loopedThroughTun(const asio::ip::address& local);

} // namespace clash::net
