#pragma once

#include "net/stream.h"
#include "proto/parse_status.h"

#include <array>
#include <string>
#include <string_view>

namespace clash::net {

// Reads into buffer until parse (an incremental proto parser) stops asking
// for more. A closed stream or a buffer past limit counts as Invalid.
template <typename Parse>
awaitable<std::invoke_result_t<Parse, std::string_view>>
readMessage(Stream& stream, std::string& buffer, Parse parse, size_t limit)
{
    std::array<char, 2048> chunk;
    for (;;) {
        auto result = parse(std::string_view(buffer));
        if (result.status != proto::ParseStatus::Incomplete)
            co_return result;
        if (buffer.size() >= limit) {
            result.status = proto::ParseStatus::Invalid;
            co_return result;
        }
        auto [ec, n] = co_await stream.readSome(asio::buffer(chunk));
        if (ec) {
            result.status = proto::ParseStatus::Invalid;
            co_return result;
        }
        buffer.append(chunk.data(), n);
    }
}

} // namespace clash::net
