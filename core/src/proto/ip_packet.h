#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// IP packets as a TUN device carries them (no link header).
//
// IPv4 header (RFC 791), 20 bytes without options:
//   0: version(4) IHL(4) | 1: TOS | 2-3: total length
//   4-5: identification | 6-7: flags(3) fragment offset(13)
//   8: TTL | 9: protocol | 10-11: header checksum
//   12-15: source | 16-19: destination | 20..: options
// IPv6 header (RFC 8200), 40 bytes:
//   0-3: version(4) class(8) flow(20) | 4-5: payload length
//   6: next header | 7: hop limit | 8-23: source | 24-39: destination
// TCP (RFC 9293) and UDP (RFC 768) start with source and destination ports;
// the TCP checksum is at 16, the UDP length at 4 and checksum at 6.
namespace clash::proto::ip {

inline constexpr uint8_t kTcp = 6;
inline constexpr uint8_t kUdp = 17;

// An address of either family in network byte order; IPv4 uses 4 bytes.
struct Address
{
    std::array<uint8_t, 16> bytes{};
    bool v6 = false;
    bool operator==(const Address&) const = default;
    auto operator<=>(const Address&) const = default;
};

struct Endpoint
{
    Address address;
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
    auto operator<=>(const Endpoint&) const = default;
};

// What the TUN reader needs of a packet.
struct PacketInfo
{
    uint8_t protocol = 0; // kTcp, kUdp, or another IP protocol
    Endpoint source;
    Endpoint destination;
    size_t transportOffset = 0; // start of the TCP/UDP header
    size_t totalLength = 0;     // bytes of the packet that count (the rest is padding)
    bool fragment = false;      // a piece of a fragmented datagram (IPv4)
    bool tcpSyn = false;        // SYN without ACK
};

// Nullopt for packets that are cut short or malformed.
std::optional<PacketInfo> parse(std::span<const uint8_t> packet);

// Rewrites an IPv4 TCP packet's addresses and ports in place, adjusting both
// checksums incrementally (RFC 1624).
void rewriteTcp4(std::span<uint8_t> packet, const PacketInfo& info, const Endpoint& source,
                 const Endpoint& destination);

// Raises the MSS option of an IPv4 TCP SYN (or SYN-ACK) to mss when it is
// lower, adjusting the checksum; packets without the option are left alone.
void raiseTcpMss4(std::span<uint8_t> packet, const PacketInfo& info, uint16_t mss);

// A whole IPv4 or IPv6 UDP datagram, checksums filled in. Both endpoints
// must be of the same family.
std::vector<uint8_t> buildUdp(const Endpoint& source, const Endpoint& destination,
                              std::span<const uint8_t> payload);

// The UDP payload of a parsed datagram.
std::span<const uint8_t> udpPayload(std::span<const uint8_t> packet, const PacketInfo& info);

} // namespace clash::proto::ip
