/*
 * Decides whether a control request may go on to routing, judging by its method and its Host,
 * Origin and Authorization headers. The origin test strips the scheme and hands the rest to the
 * host test. The combined check looks at host, origin and secret in that order and returns at the
 * first refusal.
 */
#include "api/security.h"

#include "inbound/inbound_auth.h"
#include "proto/http_request.h"

#include <asio/ip/address.hpp>

namespace clash::api {

bool isLoopbackHost(std::string_view host)
{
    // "name[:port]" or "[v6][:port]" and nothing more; a bare IPv6 literal
    // is not a Host value.
    const auto authority = proto::parseAuthority(host, 80);
    if (!authority)
        return false;
    if (proto::equalsIgnoreCase(authority->host, "localhost"))
        return true;
    // The error_code overload keeps make_address from throwing, so a name such as "example.com"
    // simply ends as false.
    asio::error_code ec;
    const auto address = asio::ip::make_address(authority->host, ec);
    return !ec && address.is_loopback();
}

bool isLoopbackOrigin(std::string_view origin)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (origin.size() > scheme.size() &&
            proto::equalsIgnoreCase(origin.substr(0, scheme.size()), scheme)) {
            std::string_view host = origin.substr(scheme.size());
            if (host.find('/') != std::string_view::npos)
                return false;
            return isLoopbackHost(host);
        }
    }
    return false;
}

Verdict check(const ApiRequest& request, const std::string& secret)
{
    const auto* host = request.header("Host");
    if (!host || !isLoopbackHost(*host))
        return Verdict::ForeignHost;
    const auto* origin = request.header("Origin");
    if (origin && secret.empty() && !isLoopbackOrigin(*origin))
        return Verdict::ForeignOrigin;
    // A browser's CORS preflight carries no Authorization header, so OPTIONS passes without the
    // secret, though only after the host check above.
    if (secret.empty() || request.method == "OPTIONS")
        return Verdict::Allowed;
    const auto* authorization = request.header("Authorization");
    constexpr std::string_view bearer = "Bearer ";
    if (!authorization || !authorization->starts_with(bearer))
        return Verdict::Unauthorized;
    return inbound::constantTimeEquals(std::string_view(*authorization).substr(bearer.size()),
                                       secret)
               ? Verdict::Allowed
               : Verdict::Unauthorized;
}

} // namespace clash::api
