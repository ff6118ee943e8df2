/*
 * Declares the Stream that sits directly on a TCP socket, which it owns. It overrides the optional
 * calls too: immediate reads, the wait for writability and the raw descriptor, which stays owned
 * by the socket and must not be closed by callers.
 */
#pragma once

#include "net/stream.h"

namespace clash::net {

class TcpStream final : public Stream
{
public:
    explicit TcpStream(tcp::socket socket);

    awaitable<IoResult> readSome(asio::mutable_buffer buffer) override;
    awaitable<IoResult> write(asio::const_buffer buffer) override;
    awaitable<asio::error_code> waitReadable() override;
    std::optional<IoResult> readNow(asio::mutable_buffer buffer) override;
    int spliceHandle() override { return m_socket.native_handle(); }
    awaitable<asio::error_code> waitWritable() override;
    void shutdownWrite() override;
    void close() override;
    Executor executor() override { return m_socket.get_executor(); }

    tcp::socket& socket() { return m_socket; }

private:
    tcp::socket m_socket;
};

} // namespace clash::net
