/*
 * Turns payloads into length-prefixed chunks and back, for one direction of a stream. The sending
 * end calls seal; the receiving end passes two bytes to openLength, then the sealed part to open.
 * Nothing on the wire numbers the chunks: the mask stream and the chunk counter advance on both
 * ends alike, so chunks must be handled once each and in order.
 */
#include "proto/vmess_body.h"

#include <cstring>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace clash::proto::vmess {
namespace {

// Stretches 16 bytes to the 32 that ChaCha20 needs; the second digest reads the first half, so the
// order matters.
std::array<uint8_t, 32> chachaKey(const Bytes16& key)
{
    std::array<uint8_t, 32> out{};
    EVP_Digest(key.data(), key.size(), out.data(), nullptr, EVP_md5(), nullptr);
    EVP_Digest(out.data(), 16, out.data() + 16, nullptr, EVP_md5(), nullptr);
    return out;
}

} // namespace

ChunkCodec::ChunkCodec(Security security, const Bytes16& key, const Bytes16& iv, uint8_t options,
                       bool encrypt)
    : m_security(security), m_tagSize(security == Security::None ? 0 : 16)
{
    // Takes the first 12 bytes of the IV; nextNonce overwrites the first two with the counter
    // before each use.
    std::memcpy(m_nonce.data(), iv.data(), m_nonce.size());
    // Padding lengths are drawn from the mask stream, so m_padding may only be true while m_mask
    // is set; seal and openLength rely on that.
    if (options & kChunkMasking) {
        m_mask.emplace(iv);
        // The plain chunk stream of "none" has no room for padding.
        m_padding = (options & kGlobalPadding) != 0 && security != Security::None;
    }
    // m_ctx stays null for None, and seal and open take that as the sign to copy plainly.
    if (security == Security::None)
        return;
    // One context per direction, keyed once; each chunk only sets its nonce.
    m_ctx = EVP_CIPHER_CTX_new();
    if (security == Security::Aes128Gcm) {
        EVP_CipherInit_ex(m_ctx, EVP_aes_128_gcm(), nullptr, key.data(), nullptr, encrypt);
    } else {
        const auto wide = chachaKey(key);
        EVP_CipherInit_ex(m_ctx, EVP_chacha20_poly1305(), nullptr, wide.data(), nullptr, encrypt);
    }
}

ChunkCodec::~ChunkCodec()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

std::array<uint8_t, 12> ChunkCodec::nextNonce()
{
    // Chunk 0 starts its nonce with 00 00, chunk 258 with 01 02.
    m_nonce[0] = static_cast<uint8_t>(m_count >> 8);
    m_nonce[1] = static_cast<uint8_t>(m_count & 0xFF);
    ++m_count;
    return m_nonce;
}

size_t ChunkCodec::seal(std::span<const uint8_t> payload, uint8_t* out)
{
    const size_t sealed = payload.size() + m_tagSize;
    // The padding draw must precede the mask draw, as in openLength; swapping them on one end
    // would garble every later length.
    const size_t padding = m_padding ? m_mask->next16() % (kMaxPadding + 1) : 0;
    const uint16_t mask = m_mask ? m_mask->next16() : 0;
    // A 100-byte payload with a 16-byte tag and 5 bytes of padding announces 121, before the mask.
    // At kMaxPayload the sum is at most 16463, which fits 16 bits.
    const auto length = static_cast<uint16_t>((sealed + padding) ^ mask);
    out[0] = static_cast<uint8_t>(length >> 8);
    out[1] = static_cast<uint8_t>(length & 0xFF);
    uint8_t* body = out + 2;
    if (padding > 0)
        RAND_bytes(body + sealed, static_cast<int>(padding));
    if (!m_ctx) {
        // An empty chunk may come with no buffer at all, and memcpy from null is undefined.
        if (!payload.empty())
            std::memcpy(body, payload.data(), payload.size());
        return 2 + sealed + padding;
    }
    const auto nonce = nextNonce();
    int n = 0;
    // Null cipher and key keep those set in the constructor; only the nonce changes.
    EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, nonce.data(), 1);
    EVP_CipherUpdate(m_ctx, body, &n, payload.data(), static_cast<int>(payload.size()));
    EVP_CipherFinal_ex(m_ctx, body + payload.size(), &n);
    // The tag exists only after the final step, and goes between ciphertext and padding.
    EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(m_tagSize),
                        body + payload.size());
    return 2 + sealed + padding;
}

std::optional<ChunkCodec::Length> ChunkCodec::openLength(const uint8_t* lengthBytes)
{
    Length length;
    length.padding = m_padding ? m_mask->next16() % (kMaxPadding + 1) : 0;
    const uint16_t mask = m_mask ? m_mask->next16() : 0;
    length.total = static_cast<uint16_t>((lengthBytes[0] << 8 | lengthBytes[1]) ^ mask);
    // Keeps sealed() from wrapping and leaves room for the tag: total 20 with padding 10 is
    // refused, as 20 < 26.
    if (length.total < length.padding + m_tagSize)
        return std::nullopt;
    return length;
}

bool ChunkCodec::open(const uint8_t* sealed, size_t sealedSize, uint8_t* out)
{
    if (sealedSize < m_tagSize)
        return false;
    const size_t size = sealedSize - m_tagSize;
    if (!m_ctx) {
        // The buffers may be the same memory, hence memmove.
        if (size > 0)
            std::memmove(out, sealed, size);
        return true;
    }
    const auto nonce = nextNonce();
    int n = 0;
    // OpenSSL checks the expected tag when the operation finishes.
    return EVP_CipherInit_ex(m_ctx, nullptr, nullptr, nullptr, nonce.data(), 0) == 1 &&
           EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(m_tagSize),
                               const_cast<uint8_t*>(sealed + size)) == 1 &&
           EVP_CipherUpdate(m_ctx, out, &n, sealed, static_cast<int>(size)) == 1 &&
           EVP_CipherFinal_ex(m_ctx, out + size, &n) == 1;
}

Security autoSecurity()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("aes"))
        return Security::Aes128Gcm;
#endif
    return Security::Chacha20Poly1305;
}

} // namespace clash::proto::vmess
