/*
 * Writes the header in front of a client's first payload and measures the one in front of the
 * server's, keeping no state, so parseResponse starts from the first byte on each call.
 */
#include "proto/vless.h"

#include "proto/vmess_header.h"

namespace clash::proto::vless {

std::string encodeRequest(const vmess::Bytes16& uuid, uint8_t command,
                          const TargetAddress& destination)
{
    // appendVmessAddress writes the name's length as one byte without checking it, so the limit is
    // enforced here.
    if (destination.host.empty() || destination.host.size() > 255)
        return {};
    std::string out;
    out.push_back(static_cast<char>(kVersion));
    out.append(vmess::asText(uuid));
    out.push_back(0); // no addons
    out.push_back(static_cast<char>(command));
    vmess::appendVmessAddress(out, destination);
    return out;
}

Response parseResponse(std::string_view bytes)
{
    Response response;
    if (bytes.empty())
        return response;
    if (static_cast<uint8_t>(bytes[0]) != kVersion) {
        response.status = ParseStatus::Invalid;
        return response;
    }
    if (bytes.size() < 2)
        return response;
    // Addons are skipped unread: an AddLen of 5 makes consumed 7.
    const size_t size = 2 + static_cast<uint8_t>(bytes[1]);
    if (bytes.size() < size)
        return response;
    response.consumed = size;
    response.status = ParseStatus::Complete;
    return response;
}

} // namespace clash::proto::vless
