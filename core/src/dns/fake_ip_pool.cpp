#include "dns/fake_ip_pool.h"

namespace clash::dns {

FakeIpPool::FakeIpPool(const config::InterfaceAddress& range) : m_text(range.text)
{
    const auto& b = range.address.bytes;
    const uint32_t address =
        (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    m_mask = range.address.length == 0 ? 0 : ~uint32_t(0) << (32 - range.address.length);
    m_network = address & m_mask;
    const uint32_t size = ~m_mask + 1u;
    // Skip the network address and the gateway (.1); keep off the broadcast.
    m_first = m_network + 2;
    m_count = size > 3 ? size - 3 : 0;
}

void FakeIpPool::reserve(const config::InterfaceAddress& subnet)
{
    if (subnet.address.v6)
        return;
    const auto& b = subnet.address.bytes;
    const uint32_t address =
        (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    const uint32_t mask =
        subnet.address.length == 0 ? 0 : ~uint32_t(0) << (32 - subnet.address.length);
    std::lock_guard lock(m_mutex);
    m_reserved.emplace_back(address & mask, (address & mask) | ~mask);
}

asio::ip::address_v4 FakeIpPool::addressFor(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    if (auto found = m_byName.find(name); found != m_byName.end()) {
        m_recent.splice(m_recent.begin(), m_recent, found->second.position);
        return asio::ip::address_v4(found->second.address);
    }
    auto reserved = [this](uint32_t a) {
        for (const auto& [first, last] : m_reserved)
            if (a >= first && a <= last)
                return true;
        return false;
    };
    while (m_next < m_count && reserved(m_first + m_next))
        ++m_next;
    uint32_t address;
    if (m_next < m_count) {
        address = m_first + m_next++;
    } else if (m_recent.empty()) {
        return asio::ip::address_v4(m_first); // everything reserved: nothing better to give
    } else {
        // Full: the least recently used name gives its address up.
        const std::string oldest = m_recent.back();
        m_recent.pop_back();
        address = m_byName.at(oldest).address;
        m_byName.erase(oldest);
    }
    m_recent.push_front(name);
    m_byName[name] = Entry{address, m_recent.begin()};
    m_byAddress[address] = name;
    return asio::ip::address_v4(address);
}

std::optional<std::string> FakeIpPool::nameFor(const asio::ip::address_v4& address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byAddress.find(address.to_uint());
    if (found == m_byAddress.end())
        return std::nullopt;
    return found->second;
}

bool FakeIpPool::contains(const asio::ip::address_v4& address) const
{
    return (address.to_uint() & m_mask) == m_network;
}

} // namespace clash::dns
