#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace clash::proto {

// Text forms of the binary addresses SOCKS carries.
std::string ipv4ToString(const unsigned char* bytes);
std::string ipv6ToString(const unsigned char* bytes);

// The binary form of an IP literal, or false when text is a host name.
bool parseIpv4(const std::string& text, std::array<unsigned char, 4>& out);
bool parseIpv6(const std::string& text, std::array<unsigned char, 16>& out);

} // namespace clash::proto
