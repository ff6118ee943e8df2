#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

// The key schedule of VMess with AEAD headers: user key, the nested HMAC
// key derivation, the authentication ID and the header checksum.
namespace clash::proto::vmess {

using Bytes16 = std::array<uint8_t, 16>;
using Bytes32 = std::array<uint8_t, 32>;

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hex, either case) as 16 bytes.
std::optional<Bytes16> parseUuid(std::string_view text);

// cmdKey = MD5(uuid bytes + "c48619fe-8f02-49e0-b9e9-edf763e17e21")
Bytes16 commandKey(const Bytes16& uuid);

// KDF(key, p1..pn): HMAC-SHA256 keyed "VMess AEAD KDF" is the hash of an
// HMAC keyed p1, which is the hash of an HMAC keyed p2, and so on; the
// outermost HMAC digests key.
Bytes32 kdf(std::span<const uint8_t> key, std::initializer_list<std::string_view> path);
Bytes16 kdf16(std::span<const uint8_t> key, std::initializer_list<std::string_view> path);

// AuthID = AES-128-ECB(KDF16(cmdKey, "AES Auth ID Encryption"),
//                      time (8, big endian) | random (4) | CRC32 of both (4))
Bytes16 authId(const Bytes16& cmdKey, int64_t unixTime, std::span<const uint8_t, 4> random);

// The inverse, for tests and for telling a stale clock from a wrong key:
// the time inside an AuthID, or nothing when its CRC does not match.
std::optional<int64_t> openAuthId(const Bytes16& cmdKey, const Bytes16& id);

uint32_t fnv1a32(std::span<const uint8_t> data);

// SHA-256 of data, first 16 bytes: the response key and IV from the request's.
Bytes16 sha256Prefix(const Bytes16& data);

inline std::string_view asText(std::span<const uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace clash::proto::vmess
