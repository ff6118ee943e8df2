/*
 * Splits short network texts of a profile into checked parts. The functions share no state and do
 * not call one another, and a text that cannot be used comes back as false or nullopt.
 * parseNameServer works from the outside in: it takes off the scheme, then an https path, then the
 * port, and what remains is the host.
 */
#include "config/network_config.h"

#include "config/text_util.h"

#include <algorithm>
#include <cctype>

namespace clash::config {

bool isDeviceName(std::string_view name)
{
    // Linux interface names hold at most 15 bytes plus a terminating null, and "." and ".." are
    // refused there too.
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    // isalnum is undefined for negative values, which a plain char holding a non-ASCII byte can
    // be.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

std::optional<InterfaceAddress> parseInterfaceAddress(std::string_view text)
{
    text = trim(text);
    const size_t slash = text.find('/');
    auto address = parseIpAddress(text.substr(0, slash));
    if (!address)
        return std::nullopt;
    const uint8_t full = address->v6 ? 128 : 32;
    uint8_t length = full;
    if (slash != std::string_view::npos) {
        const auto prefix = parseDecimal(text.substr(slash + 1), full);
        if (!prefix || *prefix == 0)
            return std::nullopt;
        length = static_cast<uint8_t>(*prefix);
    }
    address->length = length;
    return InterfaceAddress{*address, std::string(text)};
}

std::optional<NameServer> parseNameServer(std::string_view text, std::string* why)
{
    auto fail = [why](std::string reason) -> std::optional<NameServer> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    NameServer server;
    server.text = std::string(trim(text));
    std::string_view rest = server.text;
    if (rest.find('#') != std::string_view::npos)
        return fail("sending DNS through a proxy (\"#\") is not supported");
    const size_t scheme = rest.find("://");
    const std::string kind =
        scheme == std::string_view::npos ? "udp" : toLower(rest.substr(0, scheme));
    if (scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    if (kind == "udp") {
        server.kind = NameServer::Kind::Udp;
    } else if (kind == "tcp") {
        server.kind = NameServer::Kind::Tcp;
    } else if (kind == "tls") {
        server.kind = NameServer::Kind::Tls;
        server.port = 853;
    } else if (kind == "https") {
        server.kind = NameServer::Kind::Https;
        server.port = 443;
        // The path comes off before the port is looked for, so its colons do not count:
        // "h:8443/a:b" gives path "/a:b" and leaves "h:8443".
        const size_t slash = rest.find('/');
        server.path =
            slash == std::string_view::npos ? "/dns-query" : std::string(rest.substr(slash));
        rest = rest.substr(0, slash);
    } else {
        return fail("the scheme " + quotedText(kind) + " is not supported");
    }
    std::string_view host = rest;
    std::string_view port;
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return fail("an unclosed '['");
        host = rest.substr(1, close - 1);
        if (rest.size() > close + 1 && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (rest.find(':') == rest.rfind(':') && rest.find(':') != std::string_view::npos) {
        // Exactly one colon means host and port. A bare IPv6 address such as "2001:db8::1" has
        // several, so it skips this branch and stays whole as the host.
        host = rest.substr(0, rest.find(':'));
        port = rest.substr(rest.find(':') + 1);
    }
    if (host.empty())
        return fail("no server address");
    if (!port.empty()) {
        const auto number = parseDecimal(port, 65535);
        if (!number || *number == 0)
            return fail("the port " + quotedText(port) + " is not a number from 1 to 65535");
        server.port = static_cast<uint16_t>(*number);
    }
    server.host = std::string(host);
    return server;
}

} // namespace clash::config
