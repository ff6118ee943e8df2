/*
 * Checks client credentials against the configured users: acceptsBasic() unpacks the header into
 * name and password for accepts(), which compares both through constantTimeEquals().
 */
#include "inbound/inbound_auth.h"

#include "proto/base64.h"
#include "proto/http_request.h"

namespace clash::inbound {

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // The size difference is recorded here because the loop pads the shorter text with zeros,
    // which would make "ab" equal "ab" plus a zero byte.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? a[i] : 0;
        const unsigned char y = i < b.size() ? b[i] : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

bool InboundAuth::accepts(std::string_view username, std::string_view password) const
{
    bool ok = false;
    // The & and |= run both comparisons for every user; && would skip the password after a wrong
    // name and show that in the timing.
    for (const auto& user : m_users)
        ok |= constantTimeEquals(user.username, username) &
              constantTimeEquals(user.password, password);
    return ok;
}

bool InboundAuth::acceptsBasic(const std::string* headerValue) const
{
    if (!headerValue)
        return false;
    std::string_view value = *headerValue;
    constexpr std::string_view scheme = "Basic ";
    if (value.size() <= scheme.size() || !proto::equalsIgnoreCase(value.substr(0, 6), scheme))
        return false;
    const auto decoded = proto::base64Decode(value.substr(scheme.size()));
    if (!decoded)
        return false;
    // Only the first colon splits, so "ann:a:b" gives the password "a:b".
    const size_t colon = decoded->find(':');
    if (colon == std::string::npos)
        return false;
    return accepts(std::string_view(*decoded).substr(0, colon),
                   std::string_view(*decoded).substr(colon + 1));
}

} // namespace clash::inbound
