#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace clash::proto::shadowsocks {

inline constexpr size_t kTagSize = 16;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kMaxKeySize = 32;

// One AEAD cipher a node may name; the salt is as long as the key.
struct CipherSpec
{
    std::string_view name;
    size_t keySize = 0;
    const EVP_CIPHER* (*evp)() = nullptr;

    size_t saltSize() const { return keySize; }
};

// The cipher called name, or nullopt when we do not speak it.
std::optional<CipherSpec> findCipher(std::string_view name);
// "aes-128-gcm, aes-192-gcm, ...", for error messages.
std::string supportedCipherNames();

// The master key from a password: OpenSSL's EVP_BytesToKey with MD5, one
// round and no salt.
//   D1 = MD5(password), Di = MD5(D(i-1) || password), key = D1 || D2 ... cut to size
std::string passwordToKey(std::string_view password, size_t keySize);

// HKDF (RFC 5869) with SHA-1; empty on failure.
std::string hkdfSha1(std::string_view key, std::string_view salt, std::string_view info,
                     size_t length);

// The per-connection, per-direction key: HKDF-SHA1(key, salt, "ss-subkey").
std::string deriveSubkey(std::string_view key, std::string_view salt);

// One direction of a connection: a cipher context keyed once with the
// subkey, then re-initialised with the next nonce for every seal or open.
// The nonce is a 12-byte little-endian counter starting at zero and
// advanced after each operation.
class AeadCipher
{
public:
    AeadCipher(const CipherSpec& spec, std::string_view subkey, bool encrypt);
    ~AeadCipher();
    AeadCipher(const AeadCipher&) = delete;
    AeadCipher& operator=(const AeadCipher&) = delete;

    bool valid() const { return m_valid; }

    // Encrypts size bytes of in to out and appends the tag: out holds
    // size + kTagSize bytes. in and out may be the same buffer.
    bool seal(const uint8_t* in, size_t size, uint8_t* out);
    // Decrypts size bytes (the tag included) of in to out (size - kTagSize
    // bytes); false, with nothing trustworthy in out, when the tag is wrong.
    bool open(const uint8_t* in, size_t size, uint8_t* out);

    const std::array<uint8_t, kNonceSize>& nonce() const { return m_nonce; }

private:
    bool start();
    void advance();

    struct ContextFree
    {
        void operator()(EVP_CIPHER_CTX* context) const;
    };
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> m_context;
    std::array<uint8_t, kNonceSize> m_nonce{};
    bool m_encrypt = true;
    bool m_valid = false;
};

} // namespace clash::proto::shadowsocks
