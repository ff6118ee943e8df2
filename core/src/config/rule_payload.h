#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parsers for the payload field of a rule line. The profile parser uses them
// to reject a malformed line; the rule engine uses the same results to build
// its indexes, so both agree on what a payload means.
namespace clash::config {

// An address prefix in network byte order. IPv4 uses the first four bytes.
struct IpPrefix
{
    std::array<uint8_t, 16> bytes{};
    bool v6 = false;
    uint8_t length = 0; // prefix length in bits
};

// "10.0.0.0/8", "2001:db8::/32", or a bare address taken as a single host.
// Bits past the prefix length are cleared.
std::optional<IpPrefix> parseIpPrefix(std::string_view text);

// One address ("192.168.1.1", "::1") as a full-length prefix.
std::optional<IpPrefix> parseIpAddress(std::string_view text);

struct PortRange
{
    uint16_t first = 0;
    uint16_t last = 0;
};

// "443" or "8000-9000".
std::optional<PortRange> parsePortRange(std::string_view text);

// Ports and ranges joined by "/": "443", "8000-9000/443/8443".
std::optional<std::vector<PortRange>> parsePortList(std::string_view text);

enum class Network : uint8_t { Tcp, Udp };

// "tcp" or "udp", in any case.
std::optional<Network> parseNetwork(std::string_view text);

// Empty when RE2 accepts the pattern, else RE2's reason.
std::string regexProblem(std::string_view pattern);

// A domain as the engine compares it: lower case, without a trailing dot.
std::string normalizeDomain(std::string_view text);
// The same into `out`, reusing its storage.
void normalizeDomainInto(std::string_view text, std::string& out);

} // namespace clash::config
