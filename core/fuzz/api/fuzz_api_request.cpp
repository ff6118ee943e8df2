// Any bytes as a request to the control interface: the head parser must
// answer Complete, Incomplete or Invalid without reading past its input, and
// a head it accepts goes through the checks every request passes.
#include "api/api_request.h"
#include "api/security.h"

#include <cstddef>
#include <cstdint>

using namespace clash;

namespace {

size_t count(const api::ApiRequest& request, std::string_view name)
{
    size_t n = 0;
    for (const auto& header : request.headers)
        n += proto::equalsIgnoreCase(header.name, name) ? 1 : 0;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto parsed = api::parseApiRequestHead(bytes);
    if (parsed.status != proto::ParseStatus::Complete)
        return 0;
    const auto& request = parsed.request;
    // Framing that two readers could disagree on never gets through.
    if (parsed.consumed > size || request.bodyLength > api::kMaxApiBody ||
        count(request, "Host") > 1 || count(request, "Content-Length") > 1)
        __builtin_trap();
    for (const std::string secret : {"", "s3cr3t"}) {
        const auto verdict = api::check(request, secret);
        const auto* host = request.header("Host");
        if (verdict == api::Verdict::Allowed && (!host || !api::isLoopbackHost(*host)))
            __builtin_trap();
    }
    return 0;
}
