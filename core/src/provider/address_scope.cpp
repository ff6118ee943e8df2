/*
 * Sorts IP addresses into scopes by fixed ranges and uses that to decide which addresses a
 * redirect may lead to. scopesOf gathers the scopes of a download's own addresses, and
 * redirectTargets takes that set as origin and filters the new addresses against it. The machine's
 * interfaces and routes are not consulted.
 */
#include "provider/address_scope.h"

#include <cstdint>

namespace clash::provider {
namespace {

bool inRange(uint32_t address, uint32_t network, int prefix)
{
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    return (address & mask) == network;
}

AddressScope scopeOfV4(const asio::ip::address_v4& v4)
{
    const uint32_t a = v4.to_uint();
    if (inRange(a, 0x7f000000, 8) || inRange(a, 0x00000000, 8))
        return AddressScope::Loopback;
    if (inRange(a, 0x0a000000, 8) || inRange(a, 0xac100000, 12) || inRange(a, 0xc0a80000, 16) ||
        inRange(a, 0x64400000, 10))
        return AddressScope::Private;
    if (inRange(a, 0xa9fe0000, 16))
        return AddressScope::LinkLocal;
    if (inRange(a, 0xe0000000, 4) || inRange(a, 0xf0000000, 4))
        return AddressScope::Reserved; // multicast, 240/4 and 255.255.255.255
    return AddressScope::Public;
}

AddressScope scopeOfV6(const asio::ip::address_v6& v6)
{
    if (v6.is_v4_mapped())
        return scopeOfV4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    if (v6.is_loopback() || v6.is_unspecified())
        return AddressScope::Loopback;
    const auto bytes = v6.to_bytes();
    // The mask ignores the lowest bit, so first bytes 0xfc and 0xfd both match.
    if ((bytes[0] & 0xfe) == 0xfc)
        return AddressScope::Private;
    if (v6.is_link_local())
        return AddressScope::LinkLocal;
    if (v6.is_multicast() || v6.is_site_local())
        return AddressScope::Reserved;
    return AddressScope::Public;
}

} // namespace

AddressScope scopeOf(const asio::ip::address& address)
{
    return address.is_v4() ? scopeOfV4(address.to_v4()) : scopeOfV6(address.to_v6());
}

std::string_view scopeName(AddressScope scope)
{
    switch (scope) {
    case AddressScope::Public:
        return "public";
    case AddressScope::Loopback:
        return "loopback";
    case AddressScope::Private:
        return "private";
    case AddressScope::LinkLocal:
        return "link-local";
    case AddressScope::Reserved:
        return "reserved";
    }
    // Reached only by a value outside the enumerators; without a default label the compiler can
    // warn when a new one is not handled.
    return "unknown";
}

ScopeSet scopesOf(const std::vector<asio::ip::address>& addresses)
{
    ScopeSet scopes;
    for (const auto& address : addresses)
        scopes.insert(scopeOf(address));
    return scopes;
}

std::vector<asio::ip::address> redirectTargets(const std::vector<asio::ip::address>& addresses,
                                               const ScopeSet& origin)
{
    std::vector<asio::ip::address> allowed;
    for (const auto& address : addresses) {
        const AddressScope scope = scopeOf(address);
        if (scope == AddressScope::Public ||
            (scope != AddressScope::Reserved && origin.count(scope)))
            allowed.push_back(address);
    }
    return allowed;
}

} // namespace clash::provider
