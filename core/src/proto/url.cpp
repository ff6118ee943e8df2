/*
 * Splits an http or https address into a TLS flag, an authority and a request target, giving
 * nullopt at the first part that does not fit.
 */
#include "proto/url.h"

#include "proto/http_request.h"

namespace clash::proto {

std::optional<HttpUrl> parseHttpUrl(std::string_view url)
{
    HttpUrl result;
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view scheme = url.substr(0, schemeEnd);
    if (equalsIgnoreCase(scheme, "https"))
        result.https = true;
    else if (!equalsIgnoreCase(scheme, "http"))
        return std::nullopt;
    std::string_view rest = url.substr(schemeEnd + 3);
    // The fragment goes first, so a '/', '?' or '@' behind '#' cannot shift the later cuts.
    rest = rest.substr(0, rest.find('#'));
    const size_t pathStart = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, pathStart);
    // The last '@' ends the userinfo: "a@b@host" leaves "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    auto parsed = parseAuthority(authority, result.https ? 443 : 80);
    if (!parsed)
        return std::nullopt;
    result.authority = std::move(*parsed);
    if (pathStart != std::string_view::npos) {
        const std::string_view path = rest.substr(pathStart);
        result.pathAndQuery = path.front() == '/' ? std::string(path) : "/" + std::string(path);
    }
    // Spaces and control characters, CR and LF among them, would break up a request line. The cast
    // keeps bytes above 127 from comparing as negative.
    for (char c : result.pathAndQuery)
        if (static_cast<unsigned char>(c) <= ' ')
            return std::nullopt;
    return result;
}

} // namespace clash::proto
