#pragma once

#include "proto/parse_status.h"

#include <cstdint>
#include <string>

namespace clash::proto {

// The chunked transfer coding of an HTTP/1.1 body (RFC 9112, section 7.1):
//
//   1a;name=value\r\n    chunk size in hex, extensions ignored
//   <0x1a bytes>\r\n     chunk data
//   0\r\n                last chunk
//   Name: value\r\n      trailer fields, ignored
//   \r\n                 end of the body
//
// Decoded incrementally: feed() takes what has arrived in `input`, appends
// the data it carries to `out`, and leaves only unconsumed bytes in `input`.
class ChunkedDecoder
{
public:
    ParseStatus feed(std::string& input, std::string& out);

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };

    // One step from `at`; false when it needs more input.
    bool step(const std::string& input, size_t& at, std::string& out);

    State m_state = State::Size;
    uint64_t m_remaining = 0;
    bool m_invalid = false;
};

} // namespace clash::proto
