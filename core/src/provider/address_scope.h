#pragma once

#include <asio/ip/address.hpp>
#include <set>
#include <string_view>
#include <vector>

namespace clash::provider {

// Where an address leads, as far as a download is concerned. Everything that
// is not Public reaches this machine or a network the user is on, not the
// internet: 0.0.0.0 and :: connect to this machine, like 127/8 and ::1.
enum class AddressScope {
    Public,
    Loopback,  // 127/8, ::1, 0/8, ::
    Private,   // 10/8, 172.16/12, 192.168/16, 100.64/10 (carrier NAT), fc00::/7
    LinkLocal, // 169.254/16 (cloud metadata services live here), fe80::/10
    Reserved,  // multicast, 240/4, the broadcast address
};

AddressScope scopeOf(const asio::ip::address& address);
std::string_view scopeName(AddressScope scope);

using ScopeSet = std::set<AddressScope>;
ScopeSet scopesOf(const std::vector<asio::ip::address>& addresses);

// The addresses of a redirect target that a download may go on to: public
// ones, and non-public ones only in a scope the download's own address lay
// in (a provider on the LAN may redirect within the LAN, one on the internet
// never into it, one on the LAN never to this machine).
std::vector<asio::ip::address> redirectTargets(const std::vector<asio::ip::address>& addresses,
                                               const ScopeSet& origin);

} // namespace clash::provider
