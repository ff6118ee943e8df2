/*
 * Converts between TargetAddress, whose host is text, and the binary address form that the proxy
 * protocols share. appendSocksAddress picks the type from the text itself, trying IPv4, then IPv6,
 * then a host name, while parseSocksAddress turns the binary forms back into text. A type 3 name
 * that spells an IP literal is therefore encoded again as type 1 or 4.
 */
#include "proto/socks_address.h"

#include <arpa/inet.h>

namespace clash::proto {

// Reads four bytes, so the caller must have checked that they are there. INET_ADDRSTRLEN has room
// for the longest form and its NUL.
std::string ipv4ToString(const unsigned char* bytes)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, bytes, text, sizeof text);
    return text;
}

std::string ipv6ToString(const unsigned char* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, bytes, text, sizeof text);
    return text;
}

bool parseIpv4(const std::string& text, std::array<unsigned char, 4>& out)
{
    // A name with a NUL inside must not pass as the literal before the NUL.
    return text.find('\0') == std::string::npos &&
           inet_pton(AF_INET, text.c_str(), out.data()) == 1;
}

bool parseIpv6(const std::string& text, std::array<unsigned char, 16>& out)
{
    return text.find('\0') == std::string::npos &&
           inet_pton(AF_INET6, text.c_str(), out.data()) == 1;
}

bool appendSocksAddress(std::string& out, const TargetAddress& address)
{
    std::array<unsigned char, 4> v4{};
    std::array<unsigned char, 16> v6{};
    if (parseIpv4(address.host, v4)) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(v4.data()), v4.size());
    } else if (parseIpv6(address.host, v6)) {
        out += '\x04';
        out.append(reinterpret_cast<const char*>(v6.data()), v6.size());
    } else {
        // Tested before anything is written, which keeps out unchanged on failure. 255 is the most
        // the length byte can express.
        if (address.host.empty() || address.host.size() > 255)
            return false;
        out += '\x03';
        out += static_cast<char>(address.host.size());
        out += address.host;
    }
    // High byte first: port 443 goes out as 01 bb.
    out += static_cast<char>(address.port >> 8);
    out += static_cast<char>(address.port & 0xff);
    return true;
}

SocksAddressParse parseSocksAddress(std::string_view bytes)
{
    SocksAddressParse result;
    if (bytes.empty())
        return result;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    // Index just past the address, where the port begins. For 03 03, "abc", 01 bb it is 5, and 7
    // bytes are consumed.
    size_t end = 0;
    switch (raw[0]) {
    case 0x01:
        end = 1 + 4;
        // The host can be set while the port is still missing, so address counts only when the
        // status is Complete.
        if (bytes.size() >= end)
            result.address.host = ipv4ToString(raw + 1);
        break;
    case 0x04:
        end = 1 + 16;
        if (bytes.size() >= end)
            result.address.host = ipv6ToString(raw + 1);
        break;
    case 0x03: {
        if (bytes.size() < 2)
            return result;
        end = 2 + raw[1];
        if (raw[1] == 0) {
            result.status = ParseStatus::Invalid;
            return result;
        }
        if (bytes.size() < end)
            return result;
        result.address.host = std::string(bytes.substr(2, raw[1]));
        // As unsigned char, bytes from 0x80 up compare above the space and pass; as signed ones
        // they would be negative and refused. The space is refused along with the control
        // characters.
        for (unsigned char c : result.address.host) {
            if (c <= ' ' || c == 0x7f) {
                result.status = ParseStatus::Invalid;
                return result;
            }
        }
        break;
    }
    default:
        result.status = ParseStatus::Invalid;
        return result;
    }
    if (bytes.size() < end + 2)
        return result;
    result.address.port = static_cast<uint16_t>(raw[end] << 8 | raw[end + 1]);
    result.consumed = end + 2;
    result.status = ParseStatus::Complete;
    return result;
}

} // namespace clash::proto
