#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"

#include <cstdint>
#include <string>
#include <string_view>

// Mux.Cool, v2ray's multiplexing of sessions over one connection, as the
// v2ray-plugin server expects it with `mux`. Each frame:
//   +-----------------+-----------------+----------------------------+
//   | Metadata length | Metadata        | Extra (when Option & 0x01) |
//   |       2         | Metadata length | Length (2) | Data          |
//   +-----------------+-----------------+----------------------------+
// Metadata:
//   +--------+--------+--------+-------------------------------------+
//   | ID (2) | Status | Option | New only: Net | Port (2) | Type | Addr |
//   +--------+--------+--------+-------------------------------------+
// Status 1 New, 2 Keep, 3 End, 4 KeepAlive; Option 0x01 data follows,
// 0x02 error. Net 1 TCP, 2 UDP; Type 1 IPv4, 2 domain, 3 IPv6, port
// first as in VMess. All numbers big endian.
namespace clash::proto::mux {

enum class Status : uint8_t { New = 1, Keep = 2, End = 3, KeepAlive = 4 };
inline constexpr uint8_t kOptionData = 0x01;
inline constexpr uint8_t kOptionError = 0x02;

// The frame head in front of dataSize bytes of data (none when zero).
// New frames name a TCP destination; empty when its name is too long.
std::string encodeNew(uint16_t id, const TargetAddress& destination, size_t dataSize);
std::string encodeKeep(uint16_t id, size_t dataSize);
std::string encodeEnd(uint16_t id);

struct FrameHead
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0; // metadata and, with data, its length field
    uint16_t id = 0;
    Status frameStatus = Status::Keep;
    uint8_t option = 0;
    size_t dataSize = 0; // data follows the head when option has kOptionData
};
FrameHead parseFrameHead(std::string_view bytes);

} // namespace clash::proto::mux
