#pragma once

#include "config/rule_payload.h"

#include <asio/ip/address.hpp>

namespace clash::rules {

// An asio address as a full-length prefix. IPv4-mapped IPv6 addresses
// (::ffff:a.b.c.d, what a dual-stack socket reports) become plain IPv4 so
// that IPv4 rules see them.
config::IpPrefix toPrefix(const asio::ip::address& address);

// The prefix form back to an asio address.
asio::ip::address toAddress(const config::IpPrefix& address);

// Private (10/8, 172.16/12, 192.168/16), loopback (127/8, ::1), link-local
// (169.254/16, fe80::/10) and unique-local (fc00::/7) addresses: GEOIP,LAN.
bool isLan(const config::IpPrefix& address);

} // namespace clash::rules
