#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace clash::proto::trojan {

inline constexpr uint8_t kCmdConnect = 0x01;
inline constexpr uint8_t kCmdUdpAssociate = 0x03;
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
// CMD 1 is CONNECT, 3 UDP ASSOCIATE. ATYP 1: 4-byte IPv4, 3: one length byte and a host name,
// 4: 16-byte IPv6; the port is in network byte order.
// nullopt when the key is not 56 characters or the destination cannot be
// written (no host, a name longer than 255 bytes).
std::optional<std::string> encodeRequest(std::string_view key, const TargetAddress& destination,
                                         uint8_t command = kCmdConnect);

// After a UDP ASSOCIATE request both directions carry framed datagrams:
//   +------+----------+----------+--------+---------+----------+
//   | ATYP | DST.ADDR | DST.PORT | Length |  CRLF   | Payload  |
//   +------+----------+----------+--------+---------+----------+
//   |  1   | Variable |    2     |   2    | X'0D0A' | Variable |
//   +------+----------+----------+--------+---------+----------+
// Towards the client the address is where the datagram came from. The
// header alone; nullopt for an address the form cannot carry or a payload
// over 65535 bytes.
std::optional<std::string> encodeUdpHeader(const TargetAddress& address, size_t payloadSize);

struct UdpFrame
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;      // the whole frame, once Complete
    size_t payloadOffset = 0; // where its payload starts in bytes
    size_t payloadSize = 0;
    TargetAddress address;
};
// Reads one frame from the front of bytes, whatever the split points.
UdpFrame parseUdpFrame(std::string_view bytes);

} // namespace clash::proto::trojan
