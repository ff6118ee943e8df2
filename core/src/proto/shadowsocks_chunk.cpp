/*
 * Seals and opens the chunked TCP stream of the AEAD ciphers. Each direction derives one subkey
 * from the master key and its salt, and both classes keep a single AeadCipher whose nonce counter
 * must move in step with the peer's. The sealer puts the salt in front of its first output, and
 * the opener builds its cipher only once that salt has arrived. After that, the two alternate
 * between a sealed length and a sealed payload.
 */
#include "proto/shadowsocks_chunk.h"

#include "proto/socks_address.h"

#include <algorithm>
#include <openssl/rand.h>

namespace clash::proto::shadowsocks {
namespace {

std::string randomSalt(size_t size)
{
    std::string salt(size, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(size)) != 1)
        return {};
    return salt;
}

// A salt or key of the wrong size gives null. That covers the empty string randomSalt returns on
// failure, so the sealer's valid() turns false.
std::unique_ptr<AeadCipher> makeCipher(const CipherSpec& spec, std::string_view masterKey,
                                       std::string_view salt, bool encrypt)
{
    if (salt.size() != spec.saltSize() || masterKey.size() != spec.keySize)
        return nullptr;
    return std::make_unique<AeadCipher>(spec, deriveSubkey(masterKey, salt), encrypt);
}

} // namespace

std::optional<std::string> encodeTargetHeader(const TargetAddress& destination)
{
    std::string out;
    if (!appendSocksAddress(out, destination))
        return std::nullopt;
    return out;
}

ChunkSealer::ChunkSealer(const CipherSpec& spec, std::string_view masterKey)
    : ChunkSealer(spec, masterKey, randomSalt(spec.saltSize()))
{}

// Members are initialised in declaration order, so m_salt must stay declared ahead of m_cipher,
// whose subkey is derived from it.
ChunkSealer::ChunkSealer(const CipherSpec& spec, std::string_view masterKey, std::string salt)
    : m_salt(std::move(salt)), m_cipher(makeCipher(spec, masterKey, m_salt, true))
{}

size_t ChunkSealer::sealedSize(size_t size) const
{
    // Rounds up: 16384 bytes need two chunks, one of 16383 and one of 1, which adds 2 * 34 = 68
    // bytes of overhead.
    const size_t chunks = (size + kMaxPayload - 1) / kMaxPayload;
    return (m_saltSent ? 0 : m_salt.size()) + size + chunks * kChunkOverhead;
}

size_t ChunkSealer::seal(const uint8_t* plain, size_t size, uint8_t* out)
{
    if (!valid() || size == 0)
        return 0;
    uint8_t* at = out;
    if (!m_saltSent) {
        at = std::copy(m_salt.begin(), m_salt.end(), at);
        m_saltSent = true;
    }
    while (size > 0) {
        const size_t n = std::min(size, kMaxPayload);
        const uint8_t length[kLengthSize] = {static_cast<uint8_t>(n >> 8),
                                             static_cast<uint8_t>(n & 0xff)};
        // Length and payload are sealed separately, so each chunk spends two nonces, in the order
        // the opener expects.
        if (!m_cipher->seal(length, kLengthSize, at))
            return 0;
        at += kLengthSize + kTagSize;
        if (!m_cipher->seal(plain, n, at))
            return 0;
        at += n + kTagSize;
        plain += n;
        size -= n;
    }
    return static_cast<size_t>(at - out);
}

ChunkOpener::ChunkOpener(const CipherSpec& spec, std::string_view masterKey)
    : m_spec(spec), m_masterKey(masterKey)
{}

ChunkOpener::Step ChunkOpener::open(const uint8_t* in, size_t size, uint8_t* out, size_t space)
{
    Step step;
    const auto invalid = [&step] {
        step.status = Status::Invalid;
        return step;
    };
    if (!m_cipher) {
        const size_t saltSize = m_spec.saltSize();
        // Nothing is consumed until the whole salt is there, so the caller keeps the partial bytes
        // and offers them again.
        if (size < saltSize)
            return step;
        const std::string_view salt(reinterpret_cast<const char*>(in), saltSize);
        m_cipher = makeCipher(m_spec, m_masterKey, salt, false);
        if (!m_cipher || !m_cipher->valid())
            return invalid();
        step.consumed = saltSize;
    }
    for (;;) {
        const uint8_t* at = in + step.consumed;
        const size_t left = size - step.consumed;
        if (!m_pendingLength) {
            if (left < kLengthSize + kTagSize)
                return step;
            uint8_t length[kLengthSize];
            if (!m_cipher->open(at, kLengthSize + kTagSize, length))
                return invalid();
            const size_t value = size_t(length[0]) << 8 | length[1];
            if (value > kMaxPayload)
                return invalid();
            // The length must be remembered across calls: its nonce is already spent, so opening
            // the same bytes a second time would fail.
            m_pendingLength = value;
            step.consumed += kLengthSize + kTagSize;
            continue;
        }
        const size_t chunk = *m_pendingLength + kTagSize;
        // Too little input and too little room both end the call with Ok and the progress so far.
        // The subtraction cannot wrap, since produced grows only by amounts checked here.
        if (left < chunk || space - step.produced < *m_pendingLength)
            return step;
        if (!m_cipher->open(at, chunk, out + step.produced))
            return invalid();
        step.consumed += chunk;
        step.produced += *m_pendingLength;
        m_pendingLength.reset();
    }
}

} // namespace clash::proto::shadowsocks
