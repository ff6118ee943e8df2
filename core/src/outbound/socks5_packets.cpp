/*
 * Exchanges datagrams with a SOCKS5 relay, adding the UDP header on the way out and stripping it
 * in the caller's buffer on the way in. The socket and the control stream sit in one shared state,
 * held by this object and by a detached coroutine that reads the control stream until it fails.
 * Whichever side ends first closes both connections for the other.
 */
#include "outbound/socks5_packets.h"

#include "proto/socks5.h"

#include <array>
#include <cstring>

namespace clash::outbound {

using namespace proto;

Socks5Packets::Socks5Packets(std::unique_ptr<net::Stream> control, net::UdpSocket relay)
    : m_state(std::make_shared<State>(State{std::move(control), std::move(relay)}))
{
    // The watcher gets its own reference, so the state outlives this object for as long as the
    // read is pending.
    asio::co_spawn(m_state->relay.executor(), watchControl(m_state), asio::detached);
}

Socks5Packets::~Socks5Packets()
{
    m_state->close();
}

void Socks5Packets::State::close()
{
    // The owner, the destructor and the watcher may each get here; only the first call closes
    // anything.
    if (closed)
        return;
    closed = true;
    control->close();
    relay.close();
}

// The server says nothing more on the control connection; its end is the
// relay's end.
net::awaitable<void> Socks5Packets::watchControl(std::shared_ptr<State> state)
{
    std::array<char, 64> sink;
    for (;;) {
        auto [ec, n] = co_await state->control->readSome(asio::buffer(sink));
        if (ec)
            break;
    }
    state->close();
}

net::awaitable<asio::error_code> Socks5Packets::send(const TargetAddress& destination,
                                                     asio::const_buffer payload)
{
    const std::string header = socks5::encodeUdpHeader(destination);
    if (header.empty())
        co_return asio::error::message_size; // a name the header cannot carry
    co_return co_await m_state->relay.send(asio::buffer(header), payload);
}

std::optional<asio::error_code> Socks5Packets::sendNow(const TargetAddress& destination,
                                                       asio::const_buffer payload)
{
    const std::string header = socks5::encodeUdpHeader(destination);
    if (header.empty())
        return asio::error::message_size;
    return m_state->relay.sendNow(asio::buffer(header), payload);
}

net::PacketRead Socks5Packets::unwrap(net::IoResult received, asio::mutable_buffer buffer) const
{
    auto [ec, n] = received;
    if (ec)
        return net::PacketRead{ec, 0, {}};
    auto* bytes = static_cast<char*>(buffer.data());
    const auto header = socks5::parseUdpHeader(std::string_view(bytes, n));
    // Fragments are not reassembled: a nonzero fragment number drops the datagram.
    if (header.status != ParseStatus::Complete || header.fragment != 0)
        return net::PacketRead{asio::error::message_size, 0, {}}; // not a whole datagram
    // The ranges can overlap, hence memmove. With 50 bytes received and a 10-byte header, 40
    // payload bytes move to the front and 40 is reported, so the caller's buffer needs room for
    // the header too.
    std::memmove(bytes, bytes + header.consumed, n - header.consumed);
    return net::PacketRead{{}, n - header.consumed, header.destination};
}

net::awaitable<net::PacketRead> Socks5Packets::receive(asio::mutable_buffer buffer)
{
    co_return unwrap(co_await m_state->relay.receive(buffer), buffer);
}

std::optional<net::PacketRead> Socks5Packets::receiveNow(asio::mutable_buffer buffer)
{
    return unwrap(m_state->relay.receiveNow(buffer), buffer);
}

net::awaitable<asio::error_code> Socks5Packets::waitReadable()
{
    return m_state->relay.waitReadable();
}

void Socks5Packets::close()
{
    m_state->close();
}

} // namespace clash::outbound
