#pragma once

#include "config/network_config.h"

#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace clash::dns {

// Fake-ip answers: each name gets an address of the range. An address stays
// its name's while a connection uses it and for the answer's TTL plus kHold
// after the last answer or connection; only then may another name take it
// (the least recently used first). At most maxNames names are kept; when
// every address is held, addressFor() has none to give (the module answers
// SERVFAIL, which fails safe) and says so once in the log. The range's first
// address (the gateway, usually the TUN device's own) and its network and
// broadcast addresses are never handed out.
// Thread-safe: the DNS listener and the TUN device ask from different threads.
class FakeIpPool
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    // Whether a live connection goes to name.
    using InUse = std::function<bool(const std::string& name)>;

    static constexpr size_t kMaxNames = 65536;
    static constexpr std::chrono::seconds kHold{600};

    explicit FakeIpPool(const config::InterfaceAddress& range, size_t maxNames = kMaxNames,
                        Now now = Clock::now);

    // Never hands out the addresses of this subnet (the TUN device's own,
    // whose broadcast address no program can connect to).
    void reserve(const config::InterfaceAddress& subnet);
    void setInUse(InUse inUse);

    // The address of name for an answer valid ttl seconds; nullopt when
    // every address is held.
    std::optional<asio::ip::address_v4> addressFor(const std::string& name, uint32_t ttl = 1);
    // The name behind a fake address; nullopt when it is none of ours (or
    // was given to another name since).
    std::optional<std::string> nameFor(const asio::ip::address_v4& address) const;
    // nameFor() for a connection to address, which holds it from now on.
    std::optional<std::string> use(const asio::ip::address_v4& address);
    bool contains(const asio::ip::address_v4& address) const;
    const std::string& rangeText() const { return m_text; }

private:
    struct Entry
    {
        uint32_t address;
        Clock::time_point heldUntil;
        std::list<std::string>::iterator position;
    };
    bool reserved(uint32_t address) const;
    void refresh(Entry& entry, Clock::time_point until);
    // An address no name holds any more, taken from its name; nullopt if none.
    std::optional<uint32_t> reclaim(Clock::time_point now);

    uint32_t m_first = 0; // first usable host value
    uint32_t m_count = 0;
    uint32_t m_network = 0;
    uint32_t m_mask = 0;
    size_t m_maxNames;
    Now m_now;
    std::string m_text;
    mutable std::mutex m_mutex;
    InUse m_inUse;
    bool m_fullLogged = false;
    uint32_t m_next = 0; // addresses below m_first + m_next have been handed out
    std::vector<std::pair<uint32_t, uint32_t>> m_reserved; // first, last
    std::list<std::string> m_recent;                       // most recent first
    std::unordered_map<std::string, Entry> m_byName;
    std::unordered_map<uint32_t, std::string> m_byAddress;
};

} // namespace clash::dns
