#pragma once

#include "proto/vmess_header.h"
#include "proto/vmess_shake.h"

#include <cstddef>
#include <memory>
#include <optional>

struct evp_cipher_ctx_st;

namespace clash::proto::vmess {

// The body as a stream of chunks, each direction with its own key and IV:
//
//   +-------------+-----------------------------------+-------------+
//   | Length (2)  | Sealed payload                    | Padding     |
//   +-------------+-----------------------------------+-------------+
//
// Length (big endian) counts the sealed bytes and the padding: payload +
// 16-byte tag for aes-128-gcm and chacha20-poly1305, the bare payload for
// none. With chunk masking it is XORed with the next two bytes of
// SHAKE128(IV); with global padding (masking only, never with none) two
// bytes taken before the mask give the padding length (value % 64) of random
// bytes. The AEAD
// nonce of chunk n is n (2 bytes, big endian) | IV[2..12]; aes-128-gcm uses
// the key as is, chacha20-poly1305 the key MD5(key) | MD5(MD5(key)).
// A chunk with an empty payload ends the stream.
class ChunkCodec
{
public:
    // options: the request's option bits; encrypt: this end seals,
    // otherwise it opens.
    ChunkCodec(Security security, const Bytes16& key, const Bytes16& iv, uint8_t options,
               bool encrypt);
    ~ChunkCodec();
    ChunkCodec(const ChunkCodec&) = delete;
    ChunkCodec& operator=(const ChunkCodec&) = delete;

    size_t overhead() const { return m_tagSize; }

    // Seals payload (at most kMaxPayload) into out, which holds
    // maxChunk(payload.size()) bytes; returns the chunk's size.
    size_t seal(std::span<const uint8_t> payload, uint8_t* out);
    size_t maxChunk(size_t payload) const { return 2 + payload + m_tagSize + kMaxPadding; }

    // What a chunk's two length bytes announce: the bytes that follow them,
    // of which the last `padding` are padding. Each call advances the mask,
    // so each length is decoded once.
    struct Length
    {
        size_t total = 0;
        size_t padding = 0;
        size_t sealed() const { return total - padding; }
    };
    std::optional<Length> openLength(const uint8_t* lengthBytes);
    // An empty payload: the sender's end of the stream.
    bool isEnd(const Length& length) const { return length.sealed() == m_tagSize; }

    // Opens sealed (sealedSize bytes) into out, which may be the same
    // memory; false when the tag does not match.
    bool open(const uint8_t* sealed, size_t sealedSize, uint8_t* out);

    // The largest payload we put in a chunk.
    static constexpr size_t kMaxPayload = 16 * 1024;
    static constexpr size_t kMaxPadding = 63;

private:
    std::array<uint8_t, 12> nextNonce();

    Security m_security;
    size_t m_tagSize;
    evp_cipher_ctx_st* m_ctx = nullptr;
    std::array<uint8_t, 12> m_nonce{};
    uint16_t m_count = 0;
    std::optional<Shake128> m_mask;
    bool m_padding = false;
};

// The "auto" cipher: aes-128-gcm where the CPU has AES instructions,
// chacha20-poly1305 elsewhere.
Security autoSecurity();

} // namespace clash::proto::vmess
