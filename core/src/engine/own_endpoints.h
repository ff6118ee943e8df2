#pragma once

#include "net/asio_types.h"

#include <mutex>
#include <set>
#include <string_view>

namespace clash::engine {

// The ports this core listens on: its inbounds and its control interface. A
// connection routed to one of them on this machine would loop back into the
// core and, through the control port, hand its settings to anyone allowed to
// use the proxy. Such destinations are never routed.
class OwnEndpoints
{
public:
    void setInboundPorts(std::set<uint16_t> ports);
    void claimControlPort(uint16_t port);
    void releaseControlPort(uint16_t port);

    bool isOwnPort(uint16_t port) const;
    // address:port reaches one of our listeners.
    bool isOwn(const asio::ip::address& address, uint16_t port) const;

private:
    mutable std::mutex m_mutex;
    std::set<uint16_t> m_inbound;
    std::multiset<uint16_t> m_control;
};

// Loopback, unspecified (a connection to 0.0.0.0 lands here) or an address of
// one of this machine's interfaces; IPv4-mapped IPv6 counts as its IPv4.
bool isThisMachine(const asio::ip::address& address);

// "localhost" and names under it, which never leave the machine.
bool isLocalhostName(std::string_view host);

} // namespace clash::engine
