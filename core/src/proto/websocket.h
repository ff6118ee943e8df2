#pragma once

#include "proto/parse_status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// WebSocket client side (RFC 6455): the opening handshake and the frame codec.
namespace clash::proto::websocket {

using Headers = std::vector<std::pair<std::string, std::string>>;
using MaskKey = std::array<uint8_t, 4>;

// The opening handshake a client sends:
//
//   GET /path HTTP/1.1\r\n
//   Host: example.com\r\n
//   Upgrade: websocket\r\n
//   Connection: Upgrade\r\n
//   Sec-WebSocket-Key: <base64 of 16 random bytes>\r\n
//   Sec-WebSocket-Version: 13\r\n
//   <extra headers>\r\n
//   \r\n
//
// `headers` may carry a Host, which then replaces `host`. Names and values
// with CR or LF are refused (empty result), so a profile cannot inject lines.
std::string encodeHandshake(std::string_view host, std::string_view path, const Headers& headers,
                            std::string_view key);

// Sec-WebSocket-Key from 16 random bytes.
std::string makeKey(std::span<const uint8_t, 16> nonce);

// base64(SHA-1(key + the RFC 6455 GUID)): what the server must answer.
std::string acceptFor(std::string_view key);

// The server's answer:
//
//   HTTP/1.1 101 Switching Protocols\r\n
//   Upgrade: websocket\r\n
//   Connection: Upgrade\r\n
//   Sec-WebSocket-Accept: <acceptFor(key)>\r\n
//   \r\n
struct HandshakeReply
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    std::string error; // why an answer is Invalid
};

HandshakeReply parseHandshakeReply(std::string_view bytes, std::string_view key);

enum class Opcode : uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

inline bool isControl(Opcode opcode)
{
    return (static_cast<uint8_t>(opcode) & 0x8) != 0;
}

//   0                   1                   2                   3
//   0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//  +-+-+-+-+-------+-+-------------+-------------------------------+
//  |F|R|R|R| opcode|M| Payload len |    Extended payload length    |
//  |I|S|S|S|  (4)  |A|     (7)     |       (16 if len == 126,      |
//  |N|V|V|V|       |S|             |        64 if len == 127)      |
//  +-+-+-+-+-------+-+-------------+ - - - - - - - - - - - - - - - +
//  |  ... extended length ...      | Masking-key (client frames)   |
//  +-------------------------------+-------------------------------+
//  | Masking-key (continued)       |          Payload Data         |
//  +-------------------------------+ - - - - - - - - - - - - - - - +
struct FrameHeader
{
    bool fin = true;
    Opcode opcode = Opcode::Binary;
    bool masked = false;
    MaskKey mask{};
    uint64_t length = 0;
    size_t size = 0; // bytes of the header itself
};

inline constexpr size_t kMaxFrameHeader = 14;
inline constexpr size_t kMaxControlPayload = 125;

struct FrameHeaderParse
{
    ParseStatus status = ParseStatus::Incomplete;
    FrameHeader header;
};

// A header as a server sends it. Invalid: reserved bits (no extension was
// agreed), an unknown opcode, a fragmented or oversized control frame, a
// 64-bit length with its top bit set.
FrameHeaderParse parseFrameHeader(std::string_view bytes);

// Writes a final frame's header into out and returns its size; a client
// passes its masking key.
size_t encodeFrameHeader(std::span<uint8_t, kMaxFrameHeader> out, Opcode opcode, uint64_t length,
                         const MaskKey* mask);

// XORs data with the key; offset is how far into the payload data starts,
// so a payload can be masked in pieces.
void applyMask(std::span<uint8_t> data, const MaskKey& mask, uint64_t offset = 0);

} // namespace clash::proto::websocket
