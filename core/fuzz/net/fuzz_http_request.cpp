/*
 * Parses the same arbitrary bytes as an HTTP request head and as a response head, trapping if a
 * complete request claims more than its input, and re-encodes requests other than CONNECT.
 */
#include "proto/http_request.h"
#include "proto/http_response.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto request = clash::proto::parseHttpRequestHead(bytes);
    if (request.status == clash::proto::ParseStatus::Complete) {
        if (request.consumed > size)
            __builtin_trap();
        if (!request.head.connect)
            (void)clash::proto::encodeForwardedHead(request.head);
    }
    (void)clash::proto::parseHttpResponseHead(bytes);
    return 0;
}
