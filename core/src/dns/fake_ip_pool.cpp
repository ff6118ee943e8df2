/*
 * Gives names IPv4 addresses from one range and maps the addresses back. Each name held has a
 * place in m_byName, m_byAddress and m_recent, which change together under m_mutex. New addresses
 * come from a counter that moves through the range; once that or the name limit is used up,
 * reclaim() takes the address of the least recently used name if its hold is over. Both answers
 * and connections go through refresh(), which extends the hold and moves the name to the front.
 */
#include "dns/fake_ip_pool.h"

#include "log/logger.h"

namespace clash::dns {
namespace {

// Names in use by connections are moved out of the way; this many are
// looked at per new name, so a full pool costs little per query.
constexpr int kReclaimTries = 16;

} // namespace

FakeIpPool::FakeIpPool(const config::InterfaceAddress& range, size_t maxNames, Now now)
    : m_maxNames(maxNames), m_now(std::move(now)), m_text(range.text)
{
    const auto& b = range.address.bytes;
    const uint32_t address =
        (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    // A 32-bit shift by 32 is undefined, so length 0 is handled apart; length 16 gives 0xFFFF0000.
    m_mask = range.address.length == 0 ? 0 : ~uint32_t(0) << (32 - range.address.length);
    m_network = address & m_mask;
    const uint32_t size = ~m_mask + 1u;
    // Skip the network address and the gateway (.1); keep off the broadcast.
    m_first = m_network + 2;
    // A /16 has 65536 addresses, so 65533 remain, from offset 2 through 65534.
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

void FakeIpPool::setInUse(InUse inUse)
{
    std::lock_guard lock(m_mutex);
    m_inUse = std::move(inUse);
}

bool FakeIpPool::reserved(uint32_t address) const
{
    for (const auto& [first, last] : m_reserved)
        if (address >= first && address <= last)
            return true;
    return false;
}

void FakeIpPool::refresh(Entry& entry, Clock::time_point until)
{
    // Taking the later time keeps a connection's plain kHold from shortening the hold of an answer
    // with a long TTL.
    entry.heldUntil = std::max(entry.heldUntil, until);
    // splice moves the list node without invalidating iterators, so entry.position stays good.
    m_recent.splice(m_recent.begin(), m_recent, entry.position);
}

std::optional<uint32_t> FakeIpPool::reclaim(Clock::time_point now)
{
    for (int tries = 0; tries < kReclaimTries && !m_recent.empty(); ++tries) {
        // A copy, because pop_back() destroys the list's string before the map erase needs it.
        const std::string oldest = m_recent.back();
        Entry& entry = m_byName.at(oldest);
        if (entry.heldUntil > now)
            return std::nullopt; // the others were used later still
        // Runs with m_mutex held, so the callback must not call back into this pool.
        if (m_inUse && m_inUse(oldest)) {
            refresh(entry, now + kHold);
            continue;
        }
        const uint32_t address = entry.address;
        m_recent.pop_back();
        m_byName.erase(oldest);
        m_byAddress.erase(address);
        return address;
    }
    return std::nullopt;
}

std::optional<asio::ip::address_v4> FakeIpPool::addressFor(const std::string& name, uint32_t ttl)
{
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    const auto until = now + std::chrono::seconds(ttl) + kHold;
    if (auto found = m_byName.find(name); found != m_byName.end()) {
        refresh(found->second, until);
        return asio::ip::address_v4(found->second.address);
    }
    // Reservations are looked at only as the counter moves on, so a subnet must be reserved before
    // its addresses are handed out.
    while (m_next < m_count && reserved(m_first + m_next))
        ++m_next;
    std::optional<uint32_t> address;
    if (m_next < m_count && m_byName.size() < m_maxNames)
        address = m_first + m_next++;
    else
        address = reclaim(now);
    if (!address) {
        if (!m_fullLogged)
            log::warning("dns: every fake-ip address of " + m_text +
                         " is held by a name in use; new names get SERVFAIL until one is free");
        m_fullLogged = true;
        return std::nullopt;
    }
    m_fullLogged = false;
    m_recent.push_front(name);
    // Needs the push_front() above: begin() is now this name's own node.
    m_byName[name] = Entry{*address, until, m_recent.begin()};
    m_byAddress[*address] = name;
    return asio::ip::address_v4(*address);
}

std::optional<std::string> FakeIpPool::nameFor(const asio::ip::address_v4& address) const
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byAddress.find(address.to_uint());
    if (found == m_byAddress.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> FakeIpPool::use(const asio::ip::address_v4& address)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_byAddress.find(address.to_uint());
    if (found == m_byAddress.end())
        return std::nullopt;
    refresh(m_byName.at(found->second), m_now() + kHold);
    return found->second;
}

bool FakeIpPool::contains(const asio::ip::address_v4& address) const
{
    // Also true for the network, gateway, broadcast and reserved addresses, which are never given
    // to names.
    return (address.to_uint() & m_mask) == m_network;
}

} // namespace clash::dns
