#pragma once

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ssl.hpp>
#include <cstddef>
#include <tuple>

namespace clash::net {

using asio::awaitable;
using asio::ip::tcp;
using Executor = asio::any_io_executor;
using IoResult = std::tuple<asio::error_code, size_t>;

// Completion token for the hot path: errors come back as values.
inline constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace clash::net
