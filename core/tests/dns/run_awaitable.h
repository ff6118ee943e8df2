#pragma once

#include "net/asio_types.h"

#include <chrono>
#include <optional>

namespace clash::test {

// Runs op on an io_context of its own on this thread; nullopt when it has
// not finished within limit (a hang shows as a failure, not a stuck test).
template <typename T>
std::optional<T> runAwaitable(net::awaitable<T> op,
                              std::chrono::steady_clock::duration limit = std::chrono::seconds(30))
{
    asio::io_context io;
    std::optional<T> result;
    asio::co_spawn(
        io,
        [](net::awaitable<T> inner, std::optional<T>* out) -> net::awaitable<void> {
            out->emplace(co_await std::move(inner));
        }(std::move(op), &result),
        asio::detached);
    io.run_for(limit);
    return result;
}

} // namespace clash::test
