/*
 * Maps the Stream calls onto a non-blocking TCP socket. Waiting calls go through asio's awaitable
 * operations and report errors as values, while readNow asks the socket directly.
 */
#include "net/tcp_stream.h"

#include "net/close_on_exec.h"

namespace clash::net {

TcpStream::TcpStream(tcp::socket socket) : m_socket(std::move(socket))
{
    // Option errors are dropped: a failure here does not stop construction, and a dead socket
    // shows up at its first read or write.
    asio::error_code ignored;
    m_socket.set_option(tcp::no_delay(true), ignored);
    // readNow depends on this: with no data the read returns would_block instead of stalling the
    // event loop.
    m_socket.non_blocking(true, ignored);
    if (m_socket.is_open())
        closeOnExec(m_socket.native_handle());
}

std::optional<IoResult> TcpStream::readNow(asio::mutable_buffer buffer)
{
    asio::error_code ec;
    const size_t n = m_socket.read_some(buffer, ec);
    return IoResult{ec, n};
}

awaitable<IoResult> TcpStream::readSome(asio::mutable_buffer buffer)
{
    return m_socket.async_read_some(buffer, kNoThrow);
}

awaitable<IoResult> TcpStream::write(asio::const_buffer buffer)
{
    return asio::async_write(m_socket, buffer, kNoThrow);
}

awaitable<asio::error_code> TcpStream::waitReadable()
{
    auto [ec] = co_await m_socket.async_wait(tcp::socket::wait_read, kNoThrow);
    co_return ec;
}

awaitable<asio::error_code> TcpStream::waitWritable()
{
    auto [ec] = co_await m_socket.async_wait(tcp::socket::wait_write, kNoThrow);
    co_return ec;
}

// Ends only the sending side, so the peer's remaining data can still be read.
void TcpStream::shutdownWrite()
{
    asio::error_code ignored;
    m_socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void TcpStream::close()
{
    asio::error_code ignored;
    m_socket.close(ignored);
}

} // namespace clash::net
