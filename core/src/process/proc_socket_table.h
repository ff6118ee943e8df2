#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The socket tables Linux publishes under /proc/net (tcp, tcp6, udp, udp6),
// one socket per line after a heading:
//
//   sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt  uid  timeout inode
//    0: 0100007F:A2C4 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 81234
//
// An address is printed as the kernel's 32-bit words, each in host byte
// order (four words for IPv6); the port in hex. Pure text work, no I/O.
namespace clash::process {

// "0100007F:1F90" for 127.0.0.1:8080 on a little-endian machine. In a "6"
// table an IPv4 address appears in its mapped form (::ffff:a.b.c.d).
std::string procAddress(const asio::ip::address& address, uint16_t port, bool v6Table);

// The inode of the first socket whose local end is `local` (as procAddress
// writes it) and, when remotePort is given, whose remote port is that one.
std::optional<uint64_t> findSocketInode(std::string_view table, std::string_view local,
                                        std::optional<uint16_t> remotePort);

} // namespace clash::process
