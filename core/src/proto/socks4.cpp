/*
 * Parses a SOCKS4 or 4a CONNECT request from the front of a buffer and encodes the fixed 8-byte
 * answer. parseRequest starts from the first byte on each call, so a caller keeps the bytes and
 * calls again while the status is Incomplete. The port and user id may already be set by then, so
 * the fields count only once the status is Complete.
 */
#include "proto/socks4.h"

#include "proto/socks_address.h"

namespace clash::proto::socks4 {
namespace {

Request invalidRequest()
{
    Request result;
    result.status = ParseStatus::Invalid;
    return result;
}

} // namespace

Request parseRequest(std::string_view bytes)
{
    Request result;
    if (bytes.empty())
        return result;
    if (bytes[0] != 0x04)
        return invalidRequest();
    if (bytes.size() >= 2 && bytes[1] != 0x01)
        return invalidRequest();
    // Eight fixed bytes and at least the NUL that ends the user id.
    if (bytes.size() < 9)
        return result;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    result.destination.port = static_cast<uint16_t>(raw[2] << 8 | raw[3]);
    const size_t userEnd = bytes.find('\0', 8);
    // Bounds how long an unterminated user id may grow: 255 bytes still wait for the NUL, 256 are
    // refused.
    if (userEnd == std::string_view::npos)
        return bytes.size() - 8 > kMaxField ? invalidRequest() : result;
    result.userId = bytes.substr(8, userEnd - 8);
    const bool socks4a = raw[4] == 0 && raw[5] == 0 && raw[6] == 0 && raw[7] != 0;
    size_t end = userEnd + 1;
    if (socks4a) {
        const size_t hostEnd = bytes.find('\0', end);
        if (hostEnd == std::string_view::npos)
            return bytes.size() - end > kMaxField ? invalidRequest() : result;
        if (hostEnd == end)
            return invalidRequest();
        result.destination.host = bytes.substr(end, hostEnd - end);
        end = hostEnd + 1;
    } else {
        result.destination.host = ipv4ToString(raw + 4);
    }
    if (result.destination.port == 0)
        return invalidRequest();
    // With user id "bob" and an IPv4 target, end is 8 + 3 + 1 = 12.
    result.consumed = end;
    result.status = ParseStatus::Complete;
    return result;
}

std::array<char, 8> encodeReply(bool granted)
{
    return {0, static_cast<char>(granted ? 90 : 91), 0, 0, 0, 0, 0, 0};
}

} // namespace clash::proto::socks4
