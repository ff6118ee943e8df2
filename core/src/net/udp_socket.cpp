/*
 * Creates connected UDP sockets and moves single datagrams through them. connect() resolves the
 * host, steers the socket around the TUN device and checks the outcome before handing it over. The
 * waiting calls are loops around their non-waiting versions: try first, wait for readiness on
 * would_block, then try again.
 */
#include "net/udp_socket.h"

#include "net/dial.h"
#include "net/outbound_socket.h"
#include "net/timeout.h"

#include <array>

namespace clash::net {

UdpSocket::UdpSocket(udp::socket socket) : m_socket(std::move(socket))
{
    asio::error_code ignored;
    m_socket.non_blocking(true, ignored);
    // Cached once for peer(); for a socket that is not connected the error is dropped and the
    // endpoint stays default.
    m_peer = m_socket.remote_endpoint(ignored);
}

awaitable<Result<UdpSocket>> UdpSocket::connect(std::string host, uint16_t port)
{
    // The time limit covers only name resolution. An empty optional means the time ran out, while
    // a failed Result inside it carries the resolver's own error.
    auto addresses = co_await withTimeout(resolveHost(host), kConnectTimeout);
    if (!addresses)
        co_return Result<UdpSocket>::failure("resolving " + host + " timed out");
    if (!addresses->ok())
        co_return Result<UdpSocket>::failure(addresses->error());
    const udp::endpoint peer(addresses->value().front(), port);
    udp::socket socket(co_await asio::this_coro::executor);
    asio::error_code ec;
    socket.open(peer.protocol(), ec);
    // Preparation comes before connect because connecting is what picks the route and the local
    // address.
    if (!ec) {
        prepareOutbound(socket.native_handle()); // past the TUN device's routes
        socket.connect(peer, ec);
    }
    if (ec)
        co_return Result<UdpSocket>::failure("UDP to " + host + ": " + ec.message());
    // Connecting a UDP socket sends nothing, but it fixes the local address, which can now show
    // whether the TUN device was chosen after all.
    if (loopedThroughTun(socket.local_endpoint(ec).address()))
        co_return Result<UdpSocket>::failure("UDP to " + host +
                                             " would loop through the TUN device");
    co_return UdpSocket(std::move(socket));
}

std::optional<asio::error_code> UdpSocket::sendNow(asio::const_buffer head, asio::const_buffer body)
{
    // Both pieces go out in one call, since each send makes a separate datagram.
    const std::array<asio::const_buffer, 2> pieces = {head, body};
    asio::error_code ec;
    m_socket.send(pieces, 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return std::nullopt;
    return ec;
}

awaitable<asio::error_code> UdpSocket::send(asio::const_buffer head, asio::const_buffer body)
{
    for (;;) {
        // This tests the optional, not the error: an engaged value may hold success or a real
        // failure, and both end the loop.
        if (auto sent = sendNow(head, body))
            co_return *sent;
        auto [waited] = co_await m_socket.async_wait(udp::socket::wait_write, kNoThrow);
        if (waited)
            co_return waited;
    }
}

IoResult UdpSocket::receiveNow(asio::mutable_buffer buffer)
{
    for (;;) {
        asio::error_code ec;
        const size_t n = m_socket.receive(buffer, 0, ec);
        // A refused earlier send (ICMP port unreachable) is reported here;
        // the flow stays, as the peer may come up again.
        if (ec == asio::error::connection_refused)
            continue;
        // Both codes mean that nothing is there; receive() compares against would_block alone.
        if (ec == asio::error::try_again)
            ec = asio::error::would_block;
        return IoResult{ec, n};
    }
}

awaitable<IoResult> UdpSocket::receive(asio::mutable_buffer buffer)
{
    for (;;) {
        auto result = receiveNow(buffer);
        if (std::get<0>(result) != asio::error::would_block)
            co_return result;
        // Here the error code itself is tested, so a successful wait goes round the loop and reads
        // again.
        if (auto waited = co_await waitReadable())
            co_return IoResult{waited, 0};
    }
}

awaitable<asio::error_code> UdpSocket::waitReadable()
{
    auto [ec] = co_await m_socket.async_wait(udp::socket::wait_read, kNoThrow);
    co_return ec;
}

void UdpSocket::close()
{
    asio::error_code ignored;
    m_socket.close(ignored);
}

} // namespace clash::net
