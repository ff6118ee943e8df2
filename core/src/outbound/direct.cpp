/*
 * Connects straight to the destination or refuses it, behind one interface. The node's name goes
 * into the chain before anything is tried, so the route is recorded even when the connection then
 * fails. An opened socket is moved into the stream or packet object that the caller receives and
 * owns.
 */
#include "outbound/direct.h"

#include "net/dial.h"
#include "net/tcp_stream.h"
#include "outbound/direct_packets.h"

namespace clash::outbound {

net::awaitable<DialResult> Direct::dial(const proto::TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    auto socket = co_await net::dialTcp(destination.host, destination.port);
    if (!socket)
        co_return DialResult::failure(socket.error());
    co_return StreamPtr(std::make_unique<net::TcpStream>(std::move(socket.value())));
}

net::awaitable<DialResult> Reject::dial(const proto::TargetAddress&, Chain& chain)
{
    chain.push_back(name());
    co_return DialResult::failure("rejected");
}

net::awaitable<UdpResult> Direct::openUdp(const proto::TargetAddress& destination, Chain& chain)
{
    chain.push_back(name());
    auto socket = co_await net::UdpSocket::connect(destination.host, destination.port);
    if (!socket)
        co_return UdpResult::failure(socket.error());
    co_return PacketConnPtr(std::make_unique<DirectPackets>(std::move(socket.value())));
}

net::awaitable<UdpResult> Reject::openUdp(const proto::TargetAddress&, Chain& chain)
{
    chain.push_back(name());
    // With no socket to take an executor from, the one running this coroutine is used.
    co_return PacketConnPtr(std::make_unique<DroppedPackets>(co_await asio::this_coro::executor));
}

} // namespace clash::outbound
