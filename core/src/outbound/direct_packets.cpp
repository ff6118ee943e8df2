/*
 * Carries datagrams in two ways: over a connected socket, where the destination passed to a send
 * is ignored and the peer's address is put on what is read, or into nothing, where sends succeed
 * at once and reads wait for close. For the second way a timer set to the end of time serves as
 * the close signal.
 */
#include "outbound/direct_packets.h"

namespace clash::outbound {

net::awaitable<asio::error_code> DirectPackets::send(const proto::TargetAddress&,
                                                     asio::const_buffer payload)
{
    return m_socket.send(payload);
}

net::PacketRead DirectPackets::fromPeer(net::IoResult result) const
{
    const auto& peer = m_socket.peer();
    return net::PacketRead{
        std::get<0>(result), std::get<1>(result), {peer.address().to_string(), peer.port()}};
}

net::awaitable<net::PacketRead> DirectPackets::receive(asio::mutable_buffer buffer)
{
    co_return fromPeer(co_await m_socket.receive(buffer));
}

std::optional<net::PacketRead> DirectPackets::receiveNow(asio::mutable_buffer buffer)
{
    return fromPeer(m_socket.receiveNow(buffer));
}

DroppedPackets::DroppedPackets(net::Executor executor)
    : m_closed(std::move(executor), std::chrono::steady_clock::time_point::max())
{}

net::awaitable<asio::error_code> DroppedPackets::send(const proto::TargetAddress&,
                                                      asio::const_buffer)
{
    co_return m_isClosed ? asio::error::operation_aborted : asio::error_code();
}

net::awaitable<asio::error_code> DroppedPackets::waitReadable()
{
    // Cancelling wakes only waits already under way, so without this check a wait begun after
    // close would not end.
    if (!m_isClosed)
        co_await m_closed.async_wait(net::kNoThrow);
    co_return asio::error::operation_aborted;
}

net::awaitable<net::PacketRead> DroppedPackets::receive(asio::mutable_buffer)
{
    co_return net::PacketRead{co_await waitReadable(), 0, {}};
}

void DroppedPackets::close()
{
    m_isClosed = true;
    m_closed.cancel();
}

} // namespace clash::outbound
