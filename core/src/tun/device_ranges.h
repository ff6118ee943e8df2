#pragma once

#include "config/network_config.h"

#include <array>
#include <string>

// The addresses the TUN device may take. They come from subscriptions and the
// helper applies them with root rights, so only ranges that no real network
// uses are accepted: 198.18.0.0/15 (set aside for benchmarking, RFC 2544),
// 172.19.0.0/16 (private, the other range profiles commonly use) and
// fdfe::/16 (unique local). Header-only: the profile reader and the helper
// both apply it.
namespace clash::tun {

// True when outer's first outer.length bits are those of inner and inner is
// no wider: every address of inner lies in outer.
inline bool prefixCovers(const config::IpPrefix& outer, const config::IpPrefix& inner)
{
    if (outer.v6 != inner.v6 || outer.length > inner.length)
        return false;
    for (uint8_t bit = 0; bit < outer.length; ++bit) {
        const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        if ((outer.bytes[bit / 8] & mask) != (inner.bytes[bit / 8] & mask))
            return false;
    }
    return true;
}

// Two networks share an address when one covers the other.
inline bool prefixesOverlap(const config::IpPrefix& a, const config::IpPrefix& b)
{
    return prefixCovers(a, b) || prefixCovers(b, a);
}

inline const std::array<config::IpPrefix, 3>& deviceRanges()
{
    static const std::array<config::IpPrefix, 3> ranges = {
        config::IpPrefix{{198, 18}, false, 15},
        config::IpPrefix{{172, 19}, false, 16},
        config::IpPrefix{{0xfd, 0xfe}, true, 16},
    };
    return ranges;
}

inline const char* deviceRangesText(bool v6)
{
    return v6 ? "fdfe::/16" : "198.18.0.0/15 or 172.19.0.0/16";
}

// An interface address whose whole network lies in one of the ranges above.
inline bool isDeviceAddress(const config::InterfaceAddress& address)
{
    for (const auto& range : deviceRanges())
        if (prefixCovers(range, address.address))
            return true;
    return false;
}

} // namespace clash::tun
