/*
 * Adapts the coroutine interface of Stream to the token-based calls that asio composed operations
 * expect. A read or write picks one buffer out of the sequence it is given, creates the inner
 * stream's awaitable and spawns it on the inner executor, and its result tuple is unpacked into
 * the usual (error, size) handler. The layer owns the inner stream and counts as its own lowest
 * layer, so the TLS code above reaches the transport through inner().
 */
#pragma once

#include "net/stream.h"

#include <memory>

namespace clash::net {

// Presents a Stream as an asio AsyncReadStream/AsyncWriteStream, so that
// asio::ssl::stream can run TLS over any of our streams (a plain socket or a
// tunnel through a node).
class StreamLayer
{
public:
    using executor_type = Executor;
    using lowest_layer_type = StreamLayer;

    explicit StreamLayer(std::unique_ptr<Stream> inner) : m_inner(std::move(inner)) {}

    executor_type get_executor() { return m_inner->executor(); }
    lowest_layer_type& lowest_layer() { return *this; }
    const lowest_layer_type& lowest_layer() const { return *this; }
    Stream& inner() { return *m_inner; }

    // Serves only the first non-empty buffer; a short transfer is allowed here, and the caller
    // comes back for the rest.
    template <typename Buffers, typename Token>
    auto async_read_some(const Buffers& buffers, Token&& token)
    {
        return initiate(m_inner->readSome(firstBuffer<asio::mutable_buffer>(buffers)),
                        std::forward<Token>(token));
    }

    template <typename Buffers, typename Token>
    auto async_write_some(const Buffers& buffers, Token&& token)
    {
        return initiate(m_inner->write(firstBuffer<asio::const_buffer>(buffers)),
                        std::forward<Token>(token));
    }

private:
    // Empty buffers are skipped because a zero-byte transfer would look like no progress: for
    // sizes 0, 5, 7 the 5-byte one is chosen. If all are empty, an empty buffer is returned.
    template <typename Buffer, typename Buffers> static Buffer firstBuffer(const Buffers& buffers)
    {
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it)
            if (Buffer(*it).size() > 0)
                return Buffer(*it);
        return Buffer();
    }

    template <typename Token> auto initiate(awaitable<IoResult> op, Token&& token)
    {
        return asio::async_initiate<Token, void(asio::error_code, size_t)>(
            [executor = m_inner->executor()](auto handler, awaitable<IoResult> work) {
                asio::co_spawn(executor, std::move(work),
                               [handler = std::move(handler)](std::exception_ptr error,
                                                              IoResult result) mutable {
                                   // An exception leaves result without a meaningful error, so one
                                   // is set here; otherwise the handler would see success.
                                   if (error)
                                       std::get<0>(result) = asio::error::operation_aborted;
                                   std::move(handler)(std::get<0>(result), std::get<1>(result));
                               });
            },
            token, std::move(op));
    }

    std::unique_ptr<Stream> m_inner;
};

} // namespace clash::net
