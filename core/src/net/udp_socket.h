#pragma once

#include "config/result.h"
#include "net/packet_conn.h"

#include <optional>
#include <string>

namespace clash::net {

// A UDP socket connected to one peer. Sends and receives try the socket
// first and wait only when it would block, so a busy flow costs no turn of
// the event loop per datagram.
class UdpSocket
{
public:
    explicit UdpSocket(udp::socket socket);

    // Resolves host (the first address wins) and connects a fresh socket.
    static awaitable<Result<UdpSocket>> connect(std::string host, uint16_t port);

    // Sends one datagram gathered from up to two pieces (a header and a payload).
    awaitable<asio::error_code> send(asio::const_buffer head, asio::const_buffer body = {});
    // The same without waiting: nullopt when the socket's buffer is full.
    std::optional<asio::error_code> sendNow(asio::const_buffer head, asio::const_buffer body = {});
    awaitable<IoResult> receive(asio::mutable_buffer buffer);
    // One datagram if one is there; would_block otherwise.
    IoResult receiveNow(asio::mutable_buffer buffer);
    awaitable<asio::error_code> waitReadable();
    void close();

    const udp::endpoint& peer() const { return m_peer; }
    Executor executor() { return m_socket.get_executor(); }

private:
    udp::socket m_socket;
    udp::endpoint m_peer;
};

// Whether an error only refused one datagram (too large) rather than the flow.
inline bool isDatagramError(const asio::error_code& ec)
{
    return ec == asio::error::message_size;
}

} // namespace clash::net
