/*
 * Reads raw IPv4 and IPv6 packets, edits TCP over IPv4 in place and builds UDP packets. parse
 * comes first: it checks the lengths and records the transport offset, and the other functions
 * that take a PacketInfo index the packet by it without checking the packet size again. Edits
 * correct the existing checksums from the changed words, while new packets get theirs from a full
 * sum.
 */
#include "proto/ip_packet.h"

#include <cstring>

namespace clash::proto::ip {
namespace {

uint16_t read16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void write16(uint8_t* p, uint16_t value)
{
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

// One's complement sum of 16-bit words, not yet folded.
uint32_t sum(const uint8_t* data, size_t size, uint32_t acc = 0)
{
    // An odd last byte counts as the high half of a word padded with zero. When sums are chained
    // through acc, every piece but the last must therefore have an even size.
    for (; size > 1; data += 2, size -= 2)
        acc += read16(data);
    if (size)
        acc += static_cast<uint32_t>(data[0]) << 8;
    return acc;
}

uint16_t fold(uint32_t acc)
{
    // Carries out of the low 16 bits are added back in: 0x2ddf0 becomes 0xddf2, whose complement
    // 0x220d is the result.
    while (acc >> 16)
        acc = (acc & 0xffff) + (acc >> 16);
    return static_cast<uint16_t>(~acc);
}

// RFC 1624 eqn. 3: HC' = ~(~HC + ~m + m'), over the changed words.
void adjust(uint8_t* checksum, const uint8_t* before, const uint8_t* after, size_t size)
{
    // The size must be even, as whole words are read. Example: checksum 0x1234 and a word going
    // from 1 to 2 sum up as 0xedcb + 0xfffe + 0x0002 = 0x1edcb, which folds to 0xedcc and gives
    // 0x1233.
    uint32_t acc = static_cast<uint16_t>(~read16(checksum));
    for (size_t i = 0; i < size; i += 2) {
        acc += static_cast<uint16_t>(~read16(before + i));
        acc += read16(after + i);
    }
    write16(checksum, fold(acc));
}

void copyAddress(Address& out, const uint8_t* bytes, bool v6)
{
    out.v6 = v6;
    std::memcpy(out.bytes.data(), bytes, v6 ? 16 : 4);
}

} // namespace

std::optional<PacketInfo> parse(std::span<const uint8_t> packet)
{
    if (packet.empty())
        return std::nullopt;
    PacketInfo info;
    const uint8_t* p = packet.data();
    const int version = p[0] >> 4;
    if (version == 4) {
        const size_t headerLength = (p[0] & 0x0f) * 4u;
        if (packet.size() < 20 || headerLength < 20 || packet.size() < headerLength)
            return std::nullopt;
        info.totalLength = read16(p + 2);
        // The packet may be longer than its header says, but not shorter; later checks use
        // totalLength, so trailing bytes are not taken for content.
        if (info.totalLength < headerLength || info.totalLength > packet.size())
            return std::nullopt;
        const uint16_t fragment = read16(p + 6);
        // True for a set more-fragments bit or a nonzero offset, hence for the first fragment too.
        // The don't-fragment bit, 0x4000, does not count.
        info.fragment = (fragment & 0x2000) || (fragment & 0x1fff);
        info.protocol = p[9];
        copyAddress(info.source.address, p + 12, false);
        copyAddress(info.destination.address, p + 16, false);
        info.transportOffset = headerLength;
    } else if (version == 6) {
        if (packet.size() < 40)
            return std::nullopt;
        info.totalLength = 40u + read16(p + 4);
        if (info.totalLength > packet.size())
            return std::nullopt;
        info.protocol = p[6]; // extension headers are left to "another protocol"
        copyAddress(info.source.address, p + 8, true);
        copyAddress(info.destination.address, p + 24, true);
        info.transportOffset = 40;
    } else {
        return std::nullopt;
    }
    // These packets are returned without ports: a later fragment has no transport header, and
    // other protocols are not decoded.
    if (info.fragment || (info.protocol != kTcp && info.protocol != kUdp))
        return info;
    const size_t minimum = info.protocol == kTcp ? 20 : 8;
    if (info.totalLength < info.transportOffset + minimum)
        return std::nullopt;
    const uint8_t* t = p + info.transportOffset;
    info.source.port = read16(t);
    info.destination.port = read16(t + 2);
    // SYN without ACK, the packet that opens a connection; a SYN-ACK has both bits and does not
    // match.
    if (info.protocol == kTcp)
        info.tcpSyn = (t[13] & 0x12) == 0x02;
    else if (read16(t + 4) < 8 || info.transportOffset + read16(t + 4) > info.totalLength)
        return std::nullopt;
    return info;
}

// Expects an unfragmented IPv4 TCP packet, the info parsed from it, and IPv4 endpoints. The old
// values are saved before anything is overwritten, because both checksum corrections need them.
// info keeps the old endpoints.
void rewriteTcp4(std::span<uint8_t> packet, const PacketInfo& info, const Endpoint& source,
                 const Endpoint& destination)
{
    uint8_t* p = packet.data();
    uint8_t* tcp = p + info.transportOffset;
    uint8_t before[12], after[12];
    std::memcpy(before, p + 12, 8);
    std::memcpy(before + 8, tcp, 4);
    std::memcpy(after, source.address.bytes.data(), 4);
    std::memcpy(after + 4, destination.address.bytes.data(), 4);
    write16(after + 8, source.port);
    write16(after + 10, destination.port);
    adjust(p + 10, before, after, 8);    // IP header: the addresses
    adjust(tcp + 16, before, after, 12); // TCP: pseudo-header addresses and ports
    std::memcpy(p + 12, after, 8);
    std::memcpy(tcp, after + 8, 4);
}

void raiseTcpMss4(std::span<uint8_t> packet, const PacketInfo& info, uint16_t mss)
{
    uint8_t* tcp = packet.data() + info.transportOffset;
    const size_t headerLength = (tcp[12] >> 4) * 4u;
    // The MSS option belongs to SYN and SYN-ACK segments. The second test keeps the option walk
    // inside the packet.
    if (!(tcp[13] & 0x02) || info.transportOffset + headerLength > info.totalLength)
        return;
    for (size_t at = 20; at + 1 < headerLength;) {
        const uint8_t kind = tcp[at];
        if (kind == 0)
            return;
        if (kind == 1) {
            ++at;
            continue;
        }
        const uint8_t length = tcp[at + 1];
        // The length includes the kind and length bytes, so less than 2 is malformed, and 0 would
        // keep the loop in place forever.
        if (length < 2 || at + length > headerLength)
            return;
        // The option sits at an even offset in practice; adjust works on words.
        if (kind == 2 && length == 4 && at % 2 == 0 && read16(tcp + at + 2) < mss) {
            uint8_t after[2];
            write16(after, mss);
            adjust(tcp + 16, tcp + at + 2, after, 2);
            std::memcpy(tcp + at + 2, after, 2);
            return;
        }
        at += length;
    }
}

// Both endpoints must be of one family, since the source alone picks the layout. The payload must
// leave the lengths within 16 bits, for IPv4 at most 65507 bytes. The vector starts zeroed, so
// both checksum fields count as 0 while they are being computed.
std::vector<uint8_t> buildUdp(const Endpoint& source, const Endpoint& destination,
                              std::span<const uint8_t> payload)
{
    const bool v6 = source.address.v6;
    const size_t ipLength = v6 ? 40 : 20;
    const size_t udpLength = 8 + payload.size();
    std::vector<uint8_t> packet(ipLength + udpLength);
    uint8_t* p = packet.data();
    const size_t addressSize = v6 ? 16 : 4;
    if (v6) {
        p[0] = 0x60;
        // IPv6 counts only what follows its header, while the IPv4 total below includes the
        // header.
        write16(p + 4, static_cast<uint16_t>(udpLength));
        p[6] = kUdp;
        p[7] = 64;
        std::memcpy(p + 8, source.address.bytes.data(), 16);
        std::memcpy(p + 24, destination.address.bytes.data(), 16);
    } else {
        p[0] = 0x45;
        write16(p + 2, static_cast<uint16_t>(packet.size()));
        p[8] = 64;
        p[9] = kUdp;
        std::memcpy(p + 12, source.address.bytes.data(), 4);
        std::memcpy(p + 16, destination.address.bytes.data(), 4);
        // Comes last because the sum covers the fields written above; IPv6 has no header checksum.
        write16(p + 10, fold(sum(p, 20)));
    }
    uint8_t* udp = p + ipLength;
    write16(udp, source.port);
    write16(udp + 2, destination.port);
    write16(udp + 4, static_cast<uint16_t>(udpLength));
    std::memcpy(udp + 8, payload.data(), payload.size());
    // Pseudo-header: both addresses, the protocol and the UDP length.
    uint32_t acc = sum(source.address.bytes.data(), addressSize);
    acc = sum(destination.address.bytes.data(), addressSize, acc);
    acc += kUdp + static_cast<uint32_t>(udpLength);
    uint16_t checksum = fold(sum(udp, udpLength, acc));
    // A UDP checksum of 0 means that none was computed, so a result of 0 is sent as 0xffff, its
    // equal in one's complement.
    write16(udp + 6, checksum == 0 ? 0xffff : checksum);
    return packet;
}

// Needs info from a successful parse of an unfragmented UDP packet: parse has checked that the UDP
// length is at least 8 and fits, so the subtraction cannot wrap. The result points into packet.
std::span<const uint8_t> udpPayload(std::span<const uint8_t> packet, const PacketInfo& info)
{
    const uint8_t* udp = packet.data() + info.transportOffset;
    return packet.subspan(info.transportOffset + 8, read16(udp + 4) - 8u);
}

} // namespace clash::proto::ip
