/*
 * Looks up the older stream ciphers, explains why certain others are refused, and runs one
 * direction of a connection or datagram through OpenSSL. The constructor sets key and IV once, and
 * apply then advances the same context, so bytes must be passed in stream order. Nothing here
 * detects altered data: a wrong key yields garbage rather than an error.
 */
#include "proto/shadowsocks_stream_cipher.h"

#include <openssl/evp.h>

namespace clash::proto::shadowsocks {
namespace {

// The columns are name, key size, IV size, EVP getter and IV prefix. For the ChaCha20 entries,
// prefix and IV add up to OpenSSL's 16 bytes: 4 + 12 and 8 + 8.
constexpr StreamCipherSpec kStreamCiphers[] = {
    {"aes-128-cfb", 16, 16, EVP_aes_128_cfb128, 0}, {"aes-192-cfb", 24, 16, EVP_aes_192_cfb128, 0},
    {"aes-256-cfb", 32, 16, EVP_aes_256_cfb128, 0}, {"aes-128-ctr", 16, 16, EVP_aes_128_ctr, 0},
    {"aes-192-ctr", 24, 16, EVP_aes_192_ctr, 0},    {"aes-256-ctr", 32, 16, EVP_aes_256_ctr, 0},
    {"chacha20-ietf", 32, 12, EVP_chacha20, 4},     {"chacha20", 32, 8, EVP_chacha20, 8},
};

struct Refusal
{
    std::string_view name;
    std::string_view reason;
};

// Names are matched exactly, so each variant needs its own entry.
constexpr Refusal kRefused[] = {
    {"rc4-md5", "RC4 is broken"},
    {"rc4", "RC4 is broken"},
    {"rc4-md5-6", "RC4 is broken"},
    {"table", "the table cipher is broken"},
    {"none", "it does not encrypt"},
    {"plain", "it does not encrypt"},
    {"des-cfb", "DES is broken"},
    {"bf-cfb", "Blowfish's 64-bit blocks are unsafe"},
    {"cast5-cfb", "CAST5's 64-bit blocks are unsafe"},
    {"idea-cfb", "IDEA's 64-bit blocks are unsafe"},
    {"rc2-cfb", "RC2 is broken"},
    {"seed-cfb", "SEED is not available here"},
    {"camellia-128-cfb", "Camellia is not available here"},
    {"camellia-192-cfb", "Camellia is not available here"},
    {"camellia-256-cfb", "Camellia is not available here"},
    {"salsa20", "Salsa20 is not available here"},
    {"xchacha20-ietf-poly1305", "XChaCha20 is not available here"},
};

} // namespace

std::optional<StreamCipherSpec> findStreamCipher(std::string_view name)
{
    for (const StreamCipherSpec& spec : kStreamCiphers)
        if (spec.name == name)
            return spec;
    return std::nullopt;
}

std::string supportedStreamCipherNames()
{
    std::string names;
    for (const StreamCipherSpec& spec : kStreamCiphers)
        names += (names.empty() ? "" : ", ") + std::string(spec.name);
    return names;
}

std::string refusedCipherReason(std::string_view name)
{
    // A prefix match covers the whole family whatever cipher follows, so the table needs no
    // entries for it.
    if (name.starts_with("2022-blake3-"))
        return "Shadowsocks 2022 is not supported";
    for (const Refusal& refusal : kRefused)
        if (refusal.name == name)
            return std::string(refusal.reason);
    // Supported names end up here too, so an empty result does not mean the name is unknown.
    return {};
}

void StreamCipher::ContextFree::operator()(EVP_CIPHER_CTX* context) const
{
    EVP_CIPHER_CTX_free(context);
}

StreamCipher::StreamCipher(const StreamCipherSpec& spec, std::string_view key, std::string_view iv,
                           bool encrypt)
    : m_context(EVP_CIPHER_CTX_new())
{
    // OpenSSL receives bare pointers and reads as many bytes as the cipher needs, so the sizes
    // must be checked first. On a mismatch m_valid stays false and apply refuses to run.
    if (!m_context || key.size() != spec.keySize || iv.size() != spec.ivSize)
        return;
    std::string fullIv(spec.ivPrefix, '\0'); // the counter starts at zero
    fullIv.append(iv);
    m_valid = EVP_CipherInit_ex(m_context.get(), spec.evp(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(fullIv.data()),
                                encrypt ? 1 : 0) == 1;
}

StreamCipher::~StreamCipher() = default;

// These modes add no padding, so each call yields as many bytes as it takes and no final call is
// needed. The context remembers its place in the keystream, so applying 10 and then 20 bytes
// equals applying 30 at once.
bool StreamCipher::apply(const uint8_t* in, size_t size, uint8_t* out)
{
    int produced = 0;
    return m_valid &&
           EVP_CipherUpdate(m_context.get(), out, &produced, in, static_cast<int>(size)) == 1 &&
           static_cast<size_t>(produced) == size;
}

} // namespace clash::proto::shadowsocks
