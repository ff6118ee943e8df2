#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"
#include "proto/vmess_crypto.h"

#include <string>
#include <string_view>

namespace clash::proto::vless {

inline constexpr uint8_t kVersion = 0;
inline constexpr uint8_t kCmdTcp = 0x01;
inline constexpr uint8_t kCmdUdp = 0x02;

// The request in front of the client's first payload; no encryption of its
// own (the transport's TLS protects it):
//   +-----+------+--------+---------+-----+------+------+------+
//   | Ver | UUID | AddLen | Addons  | Cmd | Port | Type | Addr |
//   +-----+------+--------+---------+-----+------+------+------+
//   |  1  |  16  |   1    | AddLen  |  1  |  2   |  1   | var  |
//   +-----+------+--------+---------+-----+------+------+------+
// Ver 0; no addons (they carry a flow, which we do not speak); Cmd 1 TCP,
// 2 UDP; Port big endian; Type 1 IPv4 (4 bytes), 2 domain (length byte +
// name), 3 IPv6 (16 bytes). Empty when the host name is over 255 bytes.
std::string encodeRequest(const vmess::Bytes16& uuid, uint8_t command,
                          const TargetAddress& destination);

// The server's answer in front of its first payload:
//   +-----+--------+---------+
//   | Ver | AddLen | Addons  |
//   |  1  |   1    | AddLen  |
//   +-----+--------+---------+
// Invalid when Ver is not the request's.
struct Response
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
};
Response parseResponse(std::string_view bytes);

// A UDP flow carries each datagram behind its big-endian length:
//   +--------+----------+
//   | Length | Payload  |
//   |   2    | Length   |
//   +--------+----------+
inline constexpr size_t kLengthSize = 2;

} // namespace clash::proto::vless
