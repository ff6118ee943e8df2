#pragma once

#include "inbound/relay_ports.h"
#include "net/asio_types.h"

#include <memory>
#include <mutex>
#include <set>
#include <string_view>

namespace clash::engine {

// The ports this core listens on: its inbounds and its control interface
// (TCP), and the relays of its SOCKS5 associations (UDP). A connection or
// flow routed to one of them on this machine would loop back into the core
// and, through the control port, hand its settings to anyone allowed to use
// the proxy. Such destinations are never routed.
class OwnEndpoints
{
public:
    void setInboundPorts(std::set<uint16_t> ports);
    void claimControlPort(uint16_t port);
    void releaseControlPort(uint16_t port);

    bool isOwnPort(uint16_t port) const;
    // address:port reaches one of our listeners.
    bool isOwn(const asio::ip::address& address, uint16_t port) const;

    // The associations register here (through their sessions' context).
    const std::shared_ptr<inbound::RelayPorts>& relayPorts() const { return m_relay; }
    bool isOwnUdpPort(uint16_t port) const { return m_relay->contains(port); }

private:
    mutable std::mutex m_mutex;
    std::set<uint16_t> m_inbound;
    std::multiset<uint16_t> m_control;
    const std::shared_ptr<inbound::RelayPorts> m_relay = std::make_shared<inbound::RelayPorts>();
};

// Loopback, unspecified (a connection to 0.0.0.0 lands here) or an address of
// one of this machine's interfaces; IPv4-mapped IPv6 counts as its IPv4.
bool isThisMachine(const asio::ip::address& address);

// "localhost" and names under it, which never leave the machine.
bool isLocalhostName(std::string_view host);

} // namespace clash::engine
