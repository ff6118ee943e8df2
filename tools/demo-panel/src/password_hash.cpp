/*
 * Turns passwords into self-describing PBKDF2-HMAC-SHA256 records, checks passwords against them,
 * and supplies random hex text. Hashing draws a fresh salt through randomHex, derives 32 bytes and
 * joins scheme, iteration count, salt and hash with '$'. Verification splits that text and repeats
 * the derivation with the stored salt and count, so records made with another iteration count
 * still verify. A malformed record gives false, while a failure inside OpenSSL throws
 * std::runtime_error.
 */
#include "password_hash.h"

#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace corvel::demo {
namespace {

constexpr std::string_view kScheme = "pbkdf2_sha256";
constexpr int kHashBytes = 32;
// Upper bound on the work a stored record can demand. Counts passed to hashPassword must stay
// within it too, because verifyPassword refuses any record above it.
constexpr int kMaxIterations = 10'000'000;

std::string toHex(const unsigned char* data, size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0f];
    }
    return out;
}

bool fromHex(std::string_view hex, std::vector<unsigned char>& out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // A pair such as "4g" raises no error: from_chars stops after the "4", and only the end
        // pointer shows that a character was left over.
        if (ec != std::errc{} || end != hex.data() + i + 2)
            return false;
        out.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

std::vector<unsigned char> derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  int iterations)
{
    std::vector<unsigned char> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                          out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

} // namespace

std::string randomHex(int bytes)
{
    std::vector<unsigned char> buffer(static_cast<size_t>(bytes));
    if (RAND_bytes(buffer.data(), bytes) != 1)
        throw std::runtime_error("no secure random source");
    return toHex(buffer.data(), buffer.size());
}

std::string hashPassword(std::string_view password, int iterations)
{
    std::vector<unsigned char> salt;
    // The result needs no check: 16 bytes always give 32 valid hex digits, which decode back to 16
    // salt bytes.
    fromHex(randomHex(16), salt);
    const auto hash = derive(password, salt, iterations);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           toHex(salt.data(), salt.size()) + "$" + toHex(hash.data(), hash.size());
}

bool verifyPassword(std::string_view password, std::string_view encoded)
{
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const auto end = encoded.find('$', start);
        // For the last part end is npos, so the length is larger than what remains and substr cuts
        // it to the end of the text.
        parts.push_back(encoded.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    int iterations = 0;
    auto [end, ec] =
        std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    if (ec != std::errc{} || end != parts[1].data() + parts[1].size() || iterations < 1 ||
        iterations > kMaxIterations)
        return false;
    std::vector<unsigned char> salt, expected;
    if (!fromHex(parts[2], salt) || !fromHex(parts[3], expected) || expected.size() != kHashBytes)
        return false;
    const auto actual = derive(password, salt, iterations);
    return CRYPTO_memcmp(actual.data(), expected.data(), kHashBytes) == 0;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // CRYPTO_memcmp reads a.size() bytes from both texts, so the sizes must be found equal first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace corvel::demo
