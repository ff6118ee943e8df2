/*
 * Keeps the claimed ports in a multiset under a mutex. Each claim inserts one entry and its
 * destructor removes one, so a port claimed twice stays listed until both claims are gone.
 */
#include "inbound/relay_ports.h"

namespace clash::inbound {

RelayPorts::Claim::Claim(std::shared_ptr<RelayPorts> ports, uint16_t port)
    : m_ports(std::move(ports)), m_port(port)
{}

RelayPorts::Claim::~Claim()
{
    if (m_ports)
        m_ports->release(m_port);
}

std::unique_ptr<RelayPorts::Claim> RelayPorts::claim(uint16_t port)
{
    {
        std::lock_guard lock(m_mutex);
        m_ports.insert(port);
    }
    return std::make_unique<Claim>(shared_from_this(), port);
}

bool RelayPorts::contains(uint16_t port) const
{
    std::lock_guard lock(m_mutex);
    return m_ports.contains(port);
}

void RelayPorts::release(uint16_t port)
{
    std::lock_guard lock(m_mutex);
    // Erasing by iterator removes a single entry; erasing by value would also drop other claims on
    // the same port.
    if (const auto it = m_ports.find(port); it != m_ports.end())
        m_ports.erase(it);
}

} // namespace clash::inbound
