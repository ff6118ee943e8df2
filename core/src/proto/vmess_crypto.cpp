/*
 * Holds the hashes and key derivations that the VMess headers are built on. The UUID's bytes are
 * hashed with a fixed salt into the command key, and kdf turns that key and a path of labels into
 * separate keys and nonces. authId encrypts a time, random bytes and a checksum under one such
 * key, and openAuthId reverses it. Nothing is kept between calls, so both ends reach the same
 * values from the same inputs.
 */
#include "proto/vmess_crypto.h"

#include <cstring>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string>
#include <vector>

namespace clash::proto::vmess {
namespace {

constexpr std::string_view kKeySalt = "c48619fe-8f02-49e0-b9e9-edf763e17e21";
constexpr std::string_view kKdfRoot = "VMess AEAD KDF";
constexpr std::string_view kAuthIdKey = "AES Auth ID Encryption";
constexpr size_t kBlock = 64; // SHA-256 block; every HMAC layer keeps it
constexpr size_t kDigest = 32;

// Gives -1 for a character that is not a hex digit, which parseUuid tests for before combining two
// digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hash number `level` of the chain: level 0 is SHA-256, level i is HMAC
// keyed keys[i-1] over level i-1. Messages here are a few dozen bytes, so
// the recursion's doubling costs little.
std::string chainHash(std::span<const std::string_view> keys, size_t level,
                      std::string_view message)
{
    if (level == 0) {
        unsigned char digest[kDigest];
        SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
        return std::string(reinterpret_cast<const char*>(digest), kDigest);
    }
    std::string key(keys[level - 1]);
    // As HMAC prescribes, an over-long key is hashed first, but with this layer's own hash, level
    // - 1, and not with plain SHA-256.
    if (key.size() > kBlock)
        key = chainHash(keys, level - 1, key);
    key.resize(kBlock, '\0');
    std::string inner(kBlock, '\0');
    std::string outer(kBlock, '\0');
    for (size_t i = 0; i < kBlock; ++i) {
        // 0x36 and 0x5c are HMAC's inner and outer pad bytes.
        inner[i] = static_cast<char>(key[i] ^ 0x36);
        outer[i] = static_cast<char>(key[i] ^ 0x5c);
    }
    inner.append(message);
    // Two calls to the level below per level: a root key and three path entries make level 4,
    // which ends in 16 SHA-256 runs while no key exceeds a block.
    outer.append(chainHash(keys, level - 1, inner));
    return chainHash(keys, level - 1, outer);
}

std::array<uint8_t, 16> aesBlock(const Bytes16& key, const uint8_t* input, bool encrypt)
{
    std::array<uint8_t, 16> out{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    // The input is exactly one block. With padding on, decryption would hold that block back until
    // a final call; without it, the update delivers all 16 bytes at once.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, input, 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// CRC-32 (IEEE 802.3, reflected 0xEDB88320); twelve bytes per call, so
// bit by bit is fast enough.
uint32_t crc32Of(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

} // namespace

std::optional<Bytes16> parseUuid(std::string_view text)
{
    // The fixed length keeps text[i + 1] in range. The groups between dashes have 8, 4, 4, 4 and
    // 12 digits, all even, so no pair straddles a dash and the 32 digits fill out exactly.
    if (text.size() != 36)
        return std::nullopt;
    Bytes16 out{};
    size_t byte = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i++] != '-')
                return std::nullopt;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out[byte++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
    }
    return out;
}

Bytes16 commandKey(const Bytes16& uuid)
{
    std::string input(asText(uuid));
    input.append(kKeySalt);
    Bytes16 out{};
    EVP_Digest(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out.data(),
               nullptr, EVP_md5(), nullptr);
    return out;
}

Bytes32 kdf(std::span<const uint8_t> key, std::initializer_list<std::string_view> path)
{
    // The root label comes first and so keys the innermost HMAC, directly over SHA-256; the last
    // path entry keys the outermost. Reordering the entries changes the result.
    std::vector<std::string_view> keys{kKdfRoot};
    keys.insert(keys.end(), path.begin(), path.end());
    const std::string digest = chainHash(keys, keys.size(), asText(key));
    Bytes32 out{};
    std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

Bytes16 kdf16(std::span<const uint8_t> key, std::initializer_list<std::string_view> path)
{
    const Bytes32 full = kdf(key, path);
    Bytes16 out{};
    std::memcpy(out.data(), full.data(), out.size());
    return out;
}

Bytes16 authId(const Bytes16& cmdKey, int64_t unixTime, std::span<const uint8_t, 4> random)
{
    uint8_t plain[16];
    // Shifts of 56 down to 0 put the most significant byte first.
    for (int i = 0; i < 8; ++i)
        plain[i] = static_cast<uint8_t>(static_cast<uint64_t>(unixTime) >> (56 - 8 * i));
    std::memcpy(plain + 8, random.data(), 4);
    // The checksum covers the 12 bytes of time and random, and its own 4 complete the AES block.
    const uint32_t check = crc32Of(plain, 12);
    for (int i = 0; i < 4; ++i)
        plain[12 + i] = static_cast<uint8_t>(check >> (24 - 8 * i));
    return aesBlock(kdf16(cmdKey, {kAuthIdKey}), plain, true);
}

std::optional<int64_t> openAuthId(const Bytes16& cmdKey, const Bytes16& id)
{
    const auto plain = aesBlock(kdf16(cmdKey, {kAuthIdKey}), id.data(), false);
    uint32_t check = 0;
    uint64_t time = 0;
    for (int i = 0; i < 4; ++i)
        check = check << 8 | plain[12 + i];
    // A wrong key decrypts to noise, whose checksum matches by chance about once in 2^32.
    if (check != crc32Of(plain.data(), 12))
        return std::nullopt;
    for (int i = 0; i < 8; ++i)
        time = time << 8 | plain[i];
    return static_cast<int64_t>(time);
}

uint32_t fnv1a32(std::span<const uint8_t> data)
{
    uint32_t hash = 0x811c9dc5;
    for (uint8_t byte : data) {
        // XOR before multiply is what makes this FNV-1a; the product is meant to wrap at 32 bits.
        hash ^= byte;
        hash *= 0x01000193;
    }
    return hash;
}

Bytes16 sha256Prefix(const Bytes16& data)
{
    unsigned char digest[kDigest];
    SHA256(data.data(), data.size(), digest);
    Bytes16 out{};
    std::memcpy(out.data(), digest, out.size());
    return out;
}

} // namespace clash::proto::vmess
