#pragma once

#include "net/asio_types.h"

#include <chrono>
#include <optional>

namespace clash::net {

// Runs op, giving up (and cancelling it) when the duration passes first.
template <typename T>
awaitable<std::optional<T>> withTimeout(awaitable<T> op, std::chrono::steady_clock::duration limit)
{
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto result = co_await (std::move(op) || timer.async_wait(kNoThrow));
    if (result.index() == 0)
        co_return std::get<0>(std::move(result));
    co_return std::nullopt;
}

} // namespace clash::net
