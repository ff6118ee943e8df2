/*
 * Draws numbers from OpenSSL, passing a failed draw on as nullopt for IDs.
 */
#include "dns/random_id.h"

#include <openssl/rand.h>

namespace clash::dns {
namespace {

std::optional<uint32_t> random32()
{
    uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<uint16_t> randomId()
{
    const auto value = random32();
    if (!value)
        return std::nullopt;
    return static_cast<uint16_t>(*value);
}

size_t randomBelow(size_t bound)
{
    // Bound must not be zero, since the remainder would divide by it.
    return random32().value_or(0) % bound;
}

} // namespace clash::dns
