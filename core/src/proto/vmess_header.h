#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"
#include "proto/vmess_crypto.h"

#include <optional>
#include <string>
#include <string_view>

namespace clash::proto::vmess {

// Body protection, as numbered on the wire.
enum class Security : uint8_t { Aes128Gcm = 3, Chacha20Poly1305 = 4, None = 5 };

// Commands of the request.
inline constexpr uint8_t kCmdTcp = 0x01;
inline constexpr uint8_t kCmdUdp = 0x02;

// Option bits of the request.
inline constexpr uint8_t kChunkStream = 0x01;
inline constexpr uint8_t kChunkMasking = 0x04;
inline constexpr uint8_t kGlobalPadding = 0x08;

struct Request
{
    Bytes16 bodyKey{};
    Bytes16 bodyIv{};
    uint8_t responseAuth = 0; // echoed by the server
    uint8_t options = kChunkStream | kChunkMasking | kGlobalPadding;
    Security security = Security::Aes128Gcm;
    uint8_t command = kCmdTcp;
    TargetAddress destination;
    std::string padding;       // 0 to 15 random bytes
    bool legacyHeader = false; // alterId > 0: vmess_legacy.h seals and answers
};

// The request instruction (a TCP command):
//
//   +-----+---------+----------+------+-----+------+-----+-----+------+------+-----+-------+-----+
//   | Ver | Body IV | Body Key | Resp | Opt | P|Sec| Rsv | Cmd | Port | Type | Addr| Pad   | F   |
//   +-----+---------+----------+------+-----+------+-----+-----+------+------+-----+-------+-----+
//   |  1  |   16    |    16    |  1   |  1  | 4b|4b|  1  |  1  |  2   |  1   | var | P     |  4  |
//   +-----+---------+----------+------+-----+------+-----+-----+------+------+-----+-------+-----+
//
// Ver 1; Cmd 1 (TCP) or 2 (UDP); Port big endian; Type 1 IPv4 (4 bytes), 2 domain
// (length byte + name), 3 IPv6 (16 bytes); F = FNV-1a 32 of all before it.
// Empty when the host name is longer than 255 bytes or padding exceeds 15.
std::string encodeInstruction(const Request& request);

// Port, Type and Addr as above; VLESS writes its destination the same way.
// The caller checks that a host name fits in 255 bytes.
void appendVmessAddress(std::string& out, const TargetAddress& destination);

// The sealed header the client sends first:
//
//   +---------+-----------------------+-------+---------------------------+
//   | AuthID  | AEAD(len of instr.)   | Nonce | AEAD(instruction)         |
//   +---------+-----------------------+-------+---------------------------+
//   |   16    |  2 + 16               |   8   | len + 16                  |
//   +---------+-----------------------+-------+---------------------------+
//
// Both are AES-128-GCM with AuthID as associated data; key and nonce are
// KDF16/KDF[:12](cmdKey, "VMess Header AEAD Key_Length" / "...Nonce_Length",
// AuthID, Nonce) for the length and "VMess Header AEAD Key" / "...Nonce"
// for the instruction.
std::string sealHeader(const Bytes16& cmdKey, std::string_view instruction, const Bytes16& authId,
                       std::span<const uint8_t, 8> nonce);

// The server's reading of a sealed header at the front of bytes: the
// instruction and the header's size, or nothing when it does not open.
// Used to check the sealing end to end.
struct OpenedHeader
{
    std::string instruction;
    size_t size = 0;
};
std::optional<OpenedHeader> openHeader(const Bytes16& cmdKey, std::string_view bytes);

// The key and IV the server answers with: SHA-256 of the request's, first
// 16 bytes each.
struct ResponseKeys
{
    Bytes16 key{};
    Bytes16 iv{};
};
ResponseKeys responseKeys(const Request& request);

// The response header in front of the server's body:
//
//   +-----------------------+-------------------------------------------+
//   | AEAD(len, 2 bytes)    | AEAD(Resp | Opt | Cmd | CmdLen | Cmd data)|
//   +-----------------------+-------------------------------------------+
//   |  2 + 16               | len + 16                                  |
//   +-----------------------+-------------------------------------------+
//
// AES-128-GCM without associated data; keys KDF16(key, "AEAD Resp Header
// Len Key" / "AEAD Resp Header Key"), nonces KDF(iv, "AEAD Resp Header Len
// IV" / "AEAD Resp Header IV")[:12]. The command (a server's port switch)
// is read over and ignored.
struct ResponseParse
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    uint8_t responseAuth = 0;
    uint8_t options = 0;
};

ResponseParse parseResponse(std::string_view bytes, const ResponseKeys& keys);

// What a server sends; for tests of the parser.
std::string sealResponse(const ResponseKeys& keys, std::string_view plain);

} // namespace clash::proto::vmess
