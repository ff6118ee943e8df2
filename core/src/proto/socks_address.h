#pragma once

#include "proto/parse_status.h"
#include "proto/target_address.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace clash::proto {

// Text forms of the binary addresses SOCKS carries.
std::string ipv4ToString(const unsigned char* bytes);
std::string ipv6ToString(const unsigned char* bytes);

// The binary form of an IP literal, or false when text is a host name.
bool parseIpv4(const std::string& text, std::array<unsigned char, 4>& out);
bool parseIpv6(const std::string& text, std::array<unsigned char, 16>& out);

// The address form SOCKS5 gave to Shadowsocks, trojan and their UDP packets:
//   +------+----------+----------+
//   | ATYP | DST.ADDR | DST.PORT |
//   |  1   | Variable |    2     |
//   +------+----------+----------+
// ATYP 1: 4-byte IPv4, 3: one length byte and a host name, 4: 16-byte IPv6;
// the port is big-endian. Appends it to out; false (out unchanged) for an
// empty name or one over 255 bytes, which cutting would turn into another.
bool appendSocksAddress(std::string& out, const TargetAddress& address);

struct SocksAddressParse
{
    ParseStatus status = ParseStatus::Incomplete;
    size_t consumed = 0;
    TargetAddress address;
};
// Reads the form above from the front of bytes. Invalid for an unknown ATYP,
// an empty name or one with control characters.
SocksAddressParse parseSocksAddress(std::string_view bytes);

} // namespace clash::proto
