/*
 * Holds the AEAD side of Shadowsocks: the cipher table, the two key derivations and the
 * per-direction cipher. A password becomes a master key through passwordToKey, deriveSubkey
 * combines that with a salt, and the result keys an AeadCipher. Each seal or open then loads the
 * current nonce with start and moves it on with advance, so both ends must perform the same
 * operations in the same order.
 */
#include "proto/shadowsocks_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace clash::proto::shadowsocks {
namespace {

// The last column holds functions rather than their results, because the EVP getters cannot run in
// a constant expression; AeadCipher calls them when it is built.
constexpr CipherSpec kCiphers[] = {
    {"aes-128-gcm", 16, EVP_aes_128_gcm},
    {"aes-192-gcm", 24, EVP_aes_192_gcm},
    {"aes-256-gcm", 32, EVP_aes_256_gcm},
    {"chacha20-ietf-poly1305", 32, EVP_chacha20_poly1305},
};

// Part of the key derivation, so both ends must use exactly these bytes.
constexpr std::string_view kSubkeyInfo = "ss-subkey";

} // namespace

std::optional<CipherSpec> findCipher(std::string_view name)
{
    for (const CipherSpec& spec : kCiphers)
        if (spec.name == name)
            return spec;
    return std::nullopt;
}

std::string supportedCipherNames()
{
    std::string names;
    for (const CipherSpec& spec : kCiphers)
        names += (names.empty() ? "" : ", ") + std::string(spec.name);
    return names;
}

std::string passwordToKey(std::string_view password, size_t keySize)
{
    std::string key;
    std::string block; // the previous digest followed by the password
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    // Each MD5 digest gives 16 bytes, so a 32-byte key takes two rounds, and a 24-byte key takes
    // two and is cut. In the first round block is empty, so only the password is hashed.
    while (key.size() < keySize) {
        block.append(password);
        if (!EVP_Digest(block.data(), block.size(), digest, &digestSize, EVP_md5(), nullptr))
            return {};
        key.append(reinterpret_cast<const char*>(digest), digestSize);
        block.assign(reinterpret_cast<const char*>(digest), digestSize);
    }
    key.resize(keySize);
    return key;
}

std::string hkdfSha1(std::string_view key, std::string_view salt, std::string_view info,
                     size_t length)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    EVP_KDF_CTX* context = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // The context holds its own reference to the KDF, so this one can go at once; freeing null
    // does nothing.
    EVP_KDF_free(kdf);
    if (!context)
        return {};
    char digest[] = "SHA1";
    const auto octets = [](const char* name, std::string_view bytes) {
        return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(bytes.data()),
                                                 bytes.size());
    };
    // The parameters only point at the caller's bytes and at digest, so these must stay alive
    // until the derive call. The size 0 makes OpenSSL measure the digest name itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        octets(OSSL_KDF_PARAM_KEY, key),
        octets(OSSL_KDF_PARAM_SALT, salt),
        octets(OSSL_KDF_PARAM_INFO, info),
        OSSL_PARAM_construct_end(),
    };
    std::string out(length, '\0');
    const bool ok = EVP_KDF_derive(context, reinterpret_cast<unsigned char*>(out.data()),
                                   out.size(), params) == 1;
    EVP_KDF_CTX_free(context);
    return ok ? out : std::string();
}

// The subkey is as long as the master key, which satisfies the size check in AeadCipher's
// constructor.
std::string deriveSubkey(std::string_view key, std::string_view salt)
{
    return hkdfSha1(key, salt, kSubkeyInfo, key.size());
}

void AeadCipher::ContextFree::operator()(EVP_CIPHER_CTX* context) const
{
    EVP_CIPHER_CTX_free(context);
}

AeadCipher::AeadCipher(const CipherSpec& spec, std::string_view subkey, bool encrypt)
    : m_context(EVP_CIPHER_CTX_new()), m_encrypt(encrypt)
{
    if (!m_context || subkey.size() != spec.keySize)
        return;
    const auto* key = reinterpret_cast<const unsigned char*>(subkey.data());
    // Order matters: the cipher must be chosen before its IV length can be set, and the key goes
    // in afterwards. The -1 keeps the direction given in the first call.
    m_valid =
        EVP_CipherInit_ex(m_context.get(), spec.evp(), nullptr, nullptr, nullptr,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_CipherInit_ex(m_context.get(), nullptr, nullptr, key, nullptr, -1) == 1;
}

AeadCipher::~AeadCipher() = default;

// Null cipher and key leave the keyed state as it is, so only the nonce changes.
bool AeadCipher::start()
{
    return m_valid &&
           EVP_CipherInit_ex(m_context.get(), nullptr, nullptr, nullptr, m_nonce.data(), -1) == 1;
}

// Carries into the next byte only on wrap: ff 00 00... is followed by 00 01 00...
void AeadCipher::advance()
{
    for (uint8_t& byte : m_nonce)
        if (++byte != 0)
            break;
}

bool AeadCipher::seal(const uint8_t* in, size_t size, uint8_t* out)
{
    if (!m_encrypt || !start())
        return false;
    int produced = 0;
    int finished = 0;
    const bool ok =
        EVP_CipherUpdate(m_context.get(), out, &produced, in, static_cast<int>(size)) == 1 &&
        EVP_CipherFinal_ex(m_context.get(), out + produced, &finished) == 1 &&
        EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out + size) == 1;
    // Moves on even when the operation failed, so a nonce that was started is not used again.
    advance();
    return ok;
}

bool AeadCipher::open(const uint8_t* in, size_t size, uint8_t* out)
{
    if (m_encrypt || size < kTagSize || !start())
        return false;
    const size_t plain = size - kTagSize;
    // The tag is only read; OpenSSL's interface takes it as a mutable pointer.
    auto* tag = const_cast<uint8_t*>(in + plain);
    int produced = 0;
    int finished = 0;
    // The tag has to be set before the final call, which is where it is compared; decrypted bytes
    // are already in out by then.
    const bool ok =
        EVP_CIPHER_CTX_ctrl(m_context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) == 1 &&
        EVP_CipherUpdate(m_context.get(), out, &produced, in, static_cast<int>(plain)) == 1 &&
        EVP_CipherFinal_ex(m_context.get(), out + produced, &finished) == 1;
    advance();
    return ok;
}

} // namespace clash::proto::shadowsocks
