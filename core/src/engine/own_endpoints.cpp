/*
 * Answers whether an address and port lead back to this process, from the ports it listens on and
 * the machine's interface addresses. Listeners and the control interface register their ports in
 * two sets under one mutex; isOwn checks these first and then the address.
 */
#include "engine/own_endpoints.h"

#include "proto/http_request.h"

#include <ifaddrs.h>
#include <netinet/in.h>

namespace clash::engine {
namespace {

asio::ip::address unmapped(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<asio::ip::address> interfaceAddress(const sockaddr* sa)
{
    // getifaddrs lists interfaces without an address too, with a null pointer.
    if (!sa)
        return std::nullopt;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        return asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
    }
    if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        asio::ip::address_v6::bytes_type bytes;
        std::copy(std::begin(in6->sin6_addr.s6_addr), std::end(in6->sin6_addr.s6_addr),
                  bytes.begin());
        return asio::ip::address_v6(bytes, in6->sin6_scope_id);
    }
    return std::nullopt;
}

bool sameAddress(const asio::ip::address& a, const asio::ip::address& b)
{
    // Scope ids differ between what a client names and what the interface lists.
    if (a.is_v6() && b.is_v6())
        return a.to_v6().to_bytes() == b.to_v6().to_bytes();
    return a == b;
}

} // namespace

void OwnEndpoints::setInboundPorts(std::set<uint16_t> ports)
{
    std::lock_guard lock(m_mutex);
    m_inbound = std::move(ports);
}

void OwnEndpoints::claimControlPort(uint16_t port)
{
    std::lock_guard lock(m_mutex);
    m_control.insert(port);
}

void OwnEndpoints::releaseControlPort(uint16_t port)
{
    std::lock_guard lock(m_mutex);
    // Erases through the iterator, so one release takes back one claim; a port that was not
    // claimed is ignored.
    if (const auto it = m_control.find(port); it != m_control.end())
        m_control.erase(it);
}

bool OwnEndpoints::isOwnPort(uint16_t port) const
{
    std::lock_guard lock(m_mutex);
    return m_inbound.contains(port) || m_control.contains(port);
}

bool OwnEndpoints::isOwn(const asio::ip::address& address, uint16_t port) const
{
    // The port comes first: it is a cheap lookup and mostly spares the walk over the interfaces.
    return isOwnPort(port) && isThisMachine(address);
}

bool isThisMachine(const asio::ip::address& address)
{
    const auto plain = unmapped(address);
    if (plain.is_loopback() || plain.is_unspecified())
        return true;
    ifaddrs* list = nullptr;
    // If the interfaces cannot be listed, the address counts as foreign.
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    // Ends through `found` instead of returning, so the list is still freed.
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next)
        if (const auto own = interfaceAddress(entry->ifa_addr))
            found = sameAddress(*own, plain);
    freeifaddrs(list);
    return found;
}

bool isLocalhostName(std::string_view host)
{
    if (host.ends_with('.'))
        host.remove_suffix(1);
    constexpr std::string_view name = "localhost";
    if (host.size() < name.size() ||
        !proto::equalsIgnoreCase(host.substr(host.size() - name.size()), name))
        return false;
    // Subdomains count too: "app.localhost." loses its dot, leaving 13 characters, and index 13 -
    // 9 - 1 = 3 is a dot. "mylocalhost" has a "y" there and is refused.
    return host.size() == name.size() || host[host.size() - name.size() - 1] == '.';
}

} // namespace clash::engine
