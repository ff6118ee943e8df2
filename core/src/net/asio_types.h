#pragma once

// Set on the clash_asio target; a file built without it would free asio's
// blocks differently from the rest of the library.
#ifndef ASIO_DISABLE_STD_ALIGNED_ALLOC
#error "link clash_asio: it carries the asio configuration"
#endif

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
