#include "proto/socks4.h"
#include "proto/socks5.h"

#include <cstddef>
#include <cstdint>

using namespace clash::proto;

namespace {
template <typename Parse> void checkConsumed(const Parse& parse, size_t size)
{
    if (parse.status == ParseStatus::Complete && (parse.consumed == 0 || parse.consumed > size))
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkConsumed(socks5::parseGreeting(bytes), size);
    checkConsumed(socks5::parseCredentials(bytes), size);
    checkConsumed(socks5::parseReply(bytes), size);
    const auto request = socks5::parseRequest(bytes);
    checkConsumed(request, size);
    if (request.status == ParseStatus::Complete) {
        // A name that is an IP literal comes back in the literal's normal form
        // ("A::" as "a::"); after that, encoding and parsing must agree.
        const auto once = socks5::parseRequest(socks5::encodeConnect(request.destination));
        if (once.status != ParseStatus::Complete ||
            socks5::parseRequest(socks5::encodeConnect(once.destination)).destination !=
                once.destination)
            __builtin_trap();
    }
    checkConsumed(socks4::parseRequest(bytes), size);
    return 0;
}
