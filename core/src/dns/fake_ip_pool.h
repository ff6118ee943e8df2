#pragma once

#include "config/network_config.h"

#include <asio/ip/address_v4.hpp>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace clash::dns {

// Fake-ip answers: each name gets an address of the range for as long as it
// is in use; when the range is full the least recently used name gives its
// address up. The range's first address (the gateway, usually the TUN
// device's own) and its network and broadcast addresses are never handed out.
// Thread-safe: the DNS listener and the TUN device ask from different threads.
class FakeIpPool
{
public:
    explicit FakeIpPool(const config::InterfaceAddress& range);

    // Never hands out the addresses of this subnet (the TUN device's own,
    // whose broadcast address no program can connect to).
    void reserve(const config::InterfaceAddress& subnet);

    asio::ip::address_v4 addressFor(const std::string& name);
    // The name behind a fake address; nullopt when it is none of ours (or
    // was given to another name since).
    std::optional<std::string> nameFor(const asio::ip::address_v4& address) const;
    bool contains(const asio::ip::address_v4& address) const;
    const std::string& rangeText() const { return m_text; }

private:
    uint32_t m_first = 0; // first usable host value
    uint32_t m_count = 0;
    uint32_t m_network = 0;
    uint32_t m_mask = 0;
    std::string m_text;
    mutable std::mutex m_mutex;
    uint32_t m_next = 0;             // addresses below m_first + m_next have been handed out
    std::vector<std::pair<uint32_t, uint32_t>> m_reserved; // first, last
    std::list<std::string> m_recent; // most recent first
    struct Entry
    {
        uint32_t address;
        std::list<std::string>::iterator position;
    };
    std::unordered_map<std::string, Entry> m_byName;
    std::unordered_map<uint32_t, std::string> m_byAddress;
};

} // namespace clash::dns
