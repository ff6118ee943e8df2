/*
 * Converts between asio addresses and the byte form that rules compare, and classifies local
 * addresses in that form. An IPv4 address takes the first four bytes, in network order.
 */
#include "rules/address.h"

#include <algorithm>

namespace clash::rules {

config::IpPrefix toPrefix(const asio::ip::address& address)
{
    config::IpPrefix prefix;
    if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
        const auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), prefix.bytes.begin());
        prefix.v6 = true;
        prefix.length = 128;
        return prefix;
    }
    const auto v4 = address.is_v4()
                        ? address.to_v4()
                        : asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    const auto bytes = v4.to_bytes();
    std::copy(bytes.begin(), bytes.end(), prefix.bytes.begin());
    prefix.length = 32;
    return prefix;
}

// The prefix length is ignored; all address bits are taken as they are.
asio::ip::address toAddress(const config::IpPrefix& address)
{
    if (address.v6) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy(address.bytes.begin(), address.bytes.end(), bytes.begin());
        return asio::ip::address_v6(bytes);
    }
    asio::ip::address_v4::bytes_type bytes;
    std::copy_n(address.bytes.begin(), bytes.size(), bytes.begin());
    return asio::ip::address_v4(bytes);
}

bool isLan(const config::IpPrefix& address)
{
    const auto& b = address.bytes;
    if (!address.v6) {
        // The mask keeps the upper four bits of the second byte: 172.31 gives 16 and matches,
        // 172.32 gives 32 and does not.
        return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
               (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
    }
    const bool loopback =
        std::all_of(b.begin(), b.end() - 1, [](uint8_t x) { return x == 0; }) && b[15] == 1;
    const bool linkLocal = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    const bool uniqueLocal = (b[0] & 0xfe) == 0xfc;
    return loopback || linkLocal || uniqueLocal;
}

} // namespace clash::rules
