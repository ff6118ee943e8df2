#pragma once

#include "proto/shadowsocks_cipher.h"
#include "proto/target_address.h"

#include <memory>
#include <optional>
#include <string>

namespace clash::proto::shadowsocks {

// One direction of a TCP connection is a salt followed by sealed chunks:
//   +--------+--------------+-----------+----------------+-----------+-----
//   |  SALT  | LENGTH (enc) | LENGTH    | PAYLOAD (enc)  | PAYLOAD   | LENGTH ...
//   |        |              | TAG       |                | TAG       |
//   | key sz |      2       |    16     | 1 to 0x3FFF    |    16     |
//   +--------+--------------+-----------+----------------+-----------+-----
// SALT is random, once per direction; it keys the direction's subkey.
// LENGTH is the big-endian payload size; its top two bits must be zero.
// Every seal and open uses the next nonce (0, 1, 2, ... little-endian).
inline constexpr size_t kMaxPayload = 0x3FFF;
inline constexpr size_t kLengthSize = 2;
inline constexpr size_t kChunkOverhead = kLengthSize + 2 * kTagSize;

// The first plaintext bytes the client sends name the destination:
//   +------+----------+----------+
//   | ATYP | DST.ADDR | DST.PORT |
//   |  1   | Variable |    2     |
//   +------+----------+----------+
// ATYP 1: 4-byte IPv4, 3: length byte + host name, 4: 16-byte IPv6; the
// port is big-endian. nullopt for an empty name or one over 255 bytes.
std::optional<std::string> encodeTargetHeader(const TargetAddress& destination);

// Seals the outgoing direction. The salt goes out in front of the first
// chunk.
class ChunkSealer
{
public:
    // A fresh random salt.
    ChunkSealer(const CipherSpec& spec, std::string_view masterKey);
    // A given salt, for known-answer tests.
    ChunkSealer(const CipherSpec& spec, std::string_view masterKey, std::string salt);

    bool valid() const { return m_cipher && m_cipher->valid(); }
    // Bytes seal writes for size plaintext bytes.
    size_t sealedSize(size_t size) const;
    // Writes the salt (first call) and the chunks of plain to out, which
    // holds sealedSize(size) bytes; returns the bytes written, 0 on failure.
    size_t seal(const uint8_t* plain, size_t size, uint8_t* out);

private:
    std::string m_salt;
    bool m_saltSent = false;
    std::unique_ptr<AeadCipher> m_cipher;
};

// Opens the incoming direction from bytes as they arrive, whatever the
// split points.
class ChunkOpener
{
public:
    enum class Status { Ok, Invalid };
    struct Step
    {
        Status status = Status::Ok;
        size_t consumed = 0; // input bytes used up (salt, lengths and whole chunks)
        size_t produced = 0; // plaintext bytes written to out
    };

    ChunkOpener(const CipherSpec& spec, std::string_view masterKey);

    // Opens the whole chunks in `in` that fit into out (at least kMaxPayload
    // bytes guarantees progress). Incomplete input is left unconsumed.
    // Invalid: a wrong tag (wrong password or tampering) or a bad length.
    Step open(const uint8_t* in, size_t size, uint8_t* out, size_t space);
    // True between a chunk's length and its payload.
    bool midChunk() const { return m_pendingLength.has_value(); }

private:
    CipherSpec m_spec;
    std::string m_masterKey;
    std::unique_ptr<AeadCipher> m_cipher;
    std::optional<size_t> m_pendingLength;
};

} // namespace clash::proto::shadowsocks
