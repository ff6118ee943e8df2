#include "proto/socks_address.h"

#include <arpa/inet.h>

namespace clash::proto {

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

} // namespace clash::proto
