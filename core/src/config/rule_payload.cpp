/*
 * Turns rule payload texts into values: address prefixes, port ranges, a network, a regular
 * expression check and normalized domains. The optional results are empty for malformed input, and
 * a list or range is taken whole or not at all. parseIpPrefix builds on parseIpAddress, and
 * parsePortList on parsePortRange.
 */
#include "config/rule_payload.h"

#include "config/text_util.h"

#include <arpa/inet.h>
#include <re2/re2.h>

namespace clash::config {

std::optional<IpPrefix> parseIpAddress(std::string_view text)
{
    // inet_pton needs a terminated string; anything longer than the longest
    // IPv6 text form is not an address.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return std::nullopt;
    const std::string address(text);
    IpPrefix prefix;
    // A colon occurs in every IPv6 text form and in no IPv4 one, so it picks the family inet_pton
    // is asked for.
    prefix.v6 = address.find(':') != std::string::npos;
    if (inet_pton(prefix.v6 ? AF_INET6 : AF_INET, address.c_str(), prefix.bytes.data()) != 1)
        return std::nullopt;
    prefix.length = prefix.v6 ? 128 : 32;
    return prefix;
}

std::optional<IpPrefix> parseIpPrefix(std::string_view text)
{
    const size_t slash = text.find('/');
    auto prefix = parseIpAddress(text.substr(0, slash));
    if (!prefix || slash == std::string_view::npos)
        return prefix;
    // The length from parseIpAddress, 32 or 128, serves as the limit for the written one.
    const auto length = parseDecimal(text.substr(slash + 1), prefix->length);
    if (!length)
        return std::nullopt;
    prefix->length = static_cast<uint8_t>(*length);
    for (size_t bit = prefix->length; bit < prefix->bytes.size() * 8; ++bit)
        prefix->bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    return prefix;
}

std::optional<PortRange> parsePortRange(std::string_view text)
{
    const size_t dash = text.find('-');
    const auto first = parseDecimal(trim(text.substr(0, dash)), 65535);
    if (!first)
        return std::nullopt;
    // A single port becomes a range with equal ends, so "443" is 443 to 443. A reversed range such
    // as "9000-8000" is refused below.
    if (dash == std::string_view::npos)
        return PortRange{static_cast<uint16_t>(*first), static_cast<uint16_t>(*first)};
    const auto last = parseDecimal(trim(text.substr(dash + 1)), 65535);
    if (!last || *last < *first)
        return std::nullopt;
    return PortRange{static_cast<uint16_t>(*first), static_cast<uint16_t>(*last)};
}

std::optional<std::vector<PortRange>> parsePortList(std::string_view text)
{
    std::vector<PortRange> ranges;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        const auto range = parsePortRange(trim(text.substr(start, slash - start)));
        // One bad piece fails the whole list. The ranges keep their written order and are neither
        // merged nor sorted.
        if (!range)
            return std::nullopt;
        ranges.push_back(*range);
        if (slash == std::string_view::npos)
            return ranges;
        start = slash + 1;
    }
}

std::optional<Network> parseNetwork(std::string_view text)
{
    if (equalsIgnoreCase(text, "tcp"))
        return Network::Tcp;
    if (equalsIgnoreCase(text, "udp"))
        return Network::Udp;
    return std::nullopt;
}

std::string regexProblem(std::string_view pattern)
{
    RE2::Options options;
    // The reason is returned to the caller, so RE2 need not log it as well.
    options.set_log_errors(false);
    const RE2 compiled(re2::StringPiece(pattern.data(), pattern.size()), options);
    return compiled.ok() ? std::string() : compiled.error();
}

std::string normalizeDomain(std::string_view text)
{
    std::string out;
    normalizeDomainInto(text, out);
    return out;
}

void normalizeDomainInto(std::string_view text, std::string& out)
{
    text = trim(text);
    // Trimming comes first so that blanks cannot hide the dot: "Example.COM. " becomes
    // "example.com". Only one dot is removed.
    if (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    out.assign(text);
    toLowerInPlace(out);
}

} // namespace clash::config
