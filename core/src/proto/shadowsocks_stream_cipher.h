#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

// The stream ciphers of the original Shadowsocks, still in old
// subscriptions. Each direction of a TCP connection is
//   +-------+--------------------------------------+
//   |  IV   | payload, encrypted as one stream     |
//   +-------+--------------------------------------+
// and each UDP datagram is an IV and its own encrypted payload. The key is
// passwordToKey's (shadowsocks_cipher.h); there is no integrity check, which
// is why AEAD ciphers replaced them.
namespace clash::proto::shadowsocks {

struct StreamCipherSpec
{
    std::string_view name;
    size_t keySize = 0;
    size_t ivSize = 0;
    const EVP_CIPHER* (*evp)() = nullptr;
    // ChaCha20 with OpenSSL's 16-byte IV: a 4-byte counter (and, for the
    // original 8-byte nonce, 4 more counter bytes) in front of the nonce.
    size_t ivPrefix = 0;
};

std::optional<StreamCipherSpec> findStreamCipher(std::string_view name);
// "aes-128-cfb, ...", for error messages.
std::string supportedStreamCipherNames();
// Why a cipher that Shadowsocks once had is refused; empty when it is not
// one of those.
std::string refusedCipherReason(std::string_view name);

// One direction: the cipher keyed once with the IV, then applied to the
// bytes in order, whatever the split points.
class StreamCipher
{
public:
    StreamCipher(const StreamCipherSpec& spec, std::string_view key, std::string_view iv,
                 bool encrypt);
    ~StreamCipher();
    StreamCipher(const StreamCipher&) = delete;
    StreamCipher& operator=(const StreamCipher&) = delete;

    bool valid() const { return m_valid; }
    // in and out may be the same memory.
    bool apply(const uint8_t* in, size_t size, uint8_t* out);

private:
    struct ContextFree
    {
        void operator()(EVP_CIPHER_CTX* context) const;
    };
    std::unique_ptr<EVP_CIPHER_CTX, ContextFree> m_context;
    bool m_valid = false;
};

} // namespace clash::proto::shadowsocks
