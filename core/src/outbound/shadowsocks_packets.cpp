/*
 * Carries datagrams to and from a Shadowsocks server over one UDP socket. The send side borrows a
 * pooled buffer, seals address and payload into it as one packet and passes that to the socket;
 * the receive side opens the packet inside the caller's buffer. No state is kept here from one
 * datagram to the next, so a refused one does not end the flow.
 */
#include "outbound/shadowsocks_packets.h"

#include "net/buffer_pool.h"

#include <cstring>

namespace clash::outbound {

using net::BufferPool;

std::optional<size_t> ShadowsocksPackets::seal(const proto::TargetAddress& destination,
                                               asio::const_buffer payload, std::byte* out) const
{
    // Two bounds apply: out is a pooled buffer of kBufferSize, and the packet must also go out as
    // a single datagram.
    return m_codec.seal(destination, static_cast<const uint8_t*>(payload.data()), payload.size(),
                        reinterpret_cast<uint8_t*>(out),
                        std::min(BufferPool::kBufferSize, net::kMaxDatagram));
}

net::awaitable<asio::error_code> ShadowsocksPackets::send(const proto::TargetAddress& destination,
                                                          asio::const_buffer payload)
{
    const auto out = BufferPool::instance().acquire();
    const auto sealed = seal(destination, payload, out.data());
    if (!sealed)
        co_return asio::error::message_size;
    // Awaited here and not passed on, since out must stay leased until the socket is done with the
    // bytes.
    co_return co_await m_socket.send(asio::buffer(out.data(), *sealed));
}

std::optional<asio::error_code> ShadowsocksPackets::sendNow(const proto::TargetAddress& destination,
                                                            asio::const_buffer payload)
{
    const auto out = BufferPool::instance().acquire();
    const auto sealed = seal(destination, payload, out.data());
    if (!sealed)
        return asio::error::message_size;
    // Sealing again for a later send would spend a fresh salt; a full
    // socket buffer drops the datagram instead, as UDP allows.
    const auto ec = m_socket.sendNow(asio::buffer(out.data(), *sealed));
    return ec ? *ec : asio::error_code();
}

net::PacketRead ShadowsocksPackets::unwrap(net::IoResult received,
                                           asio::mutable_buffer buffer) const
{
    auto [ec, n] = received;
    if (ec)
        return net::PacketRead{ec, 0, {}};
    auto* bytes = static_cast<uint8_t*>(buffer.data());
    const auto opened = m_codec.open(bytes, n);
    if (!opened)
        return net::PacketRead{asio::error::message_size, 0, {}}; // forged or garbled
    // The payload has to start where the caller's buffer starts. With offset 23 and size 100,
    // bytes 23 to 122 move to 0 to 99; the ranges overlap, which memmove allows and memcpy does
    // not.
    std::memmove(bytes, bytes + opened->payloadOffset, opened->payloadSize);
    return net::PacketRead{{}, opened->payloadSize, opened->source};
}

// The buffer has to hold the whole sealed packet, which is larger than the payload handed back.
net::awaitable<net::PacketRead> ShadowsocksPackets::receive(asio::mutable_buffer buffer)
{
    co_return unwrap(co_await m_socket.receive(buffer), buffer);
}

std::optional<net::PacketRead> ShadowsocksPackets::receiveNow(asio::mutable_buffer buffer)
{
    return unwrap(m_socket.receiveNow(buffer), buffer);
}

} // namespace clash::outbound
