#pragma once

#include "proto/target_address.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clash::proto::trojan {

inline constexpr uint8_t kCmdConnect = 0x01;
inline constexpr size_t kKeyLength = 56;

// What the server compares against its users: hex(SHA224(password)) in lower
// case, 56 characters. Computed once per node, not per connection.
std::string passwordKey(std::string_view password);

// The request a client sends once, right after the TLS handshake; the first
// payload follows it directly, and the server never answers it:
//   +-----------------------+---------+-----+------+----------+----------+---------+
//   | hex(SHA224(password)) |  CRLF   | CMD | ATYP | DST.ADDR | DST.PORT |  CRLF   |
//   +-----------------------+---------+-----+------+----------+----------+---------+
//   |          56           | X'0D0A' |  1  |  1   | Variable |    2     | X'0D0A' |
//   +-----------------------+---------+-----+------+----------+----------+---------+
// CMD 1 is CONNECT. ATYP 1: 4-byte IPv4, 3: one length byte and a host name,
// 4: 16-byte IPv6; the port is in network byte order.
// nullopt when the key is not 56 characters or the destination cannot be
// written (no host, a name longer than 255 bytes).
std::optional<std::string> encodeRequest(std::string_view key, const TargetAddress& destination,
                                         uint8_t command = kCmdConnect);

} // namespace clash::proto::trojan
