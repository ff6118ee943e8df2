#include "outbound/stream_packets.h"

#include "proto/trojan_request.h"
#include "proto/vless.h"

#include <cstring>

namespace clash::outbound {

using net::BufferPool;

net::awaitable<asio::error_code> MessagePackets::send(const proto::TargetAddress&,
                                                      asio::const_buffer payload)
{
    auto [ec, n] = co_await m_stream->write(payload);
    co_return ec;
}

net::awaitable<net::PacketRead> MessagePackets::receive(asio::mutable_buffer buffer)
{
    auto [ec, n] = co_await m_stream->readSome(buffer);
    co_return net::PacketRead{ec, n, m_destination};
}

FramedPackets::FramedPackets(StreamPtr stream, Framing framing, proto::TargetAddress destination)
    : m_stream(std::move(stream)), m_framing(framing), m_destination(std::move(destination))
{}

net::awaitable<asio::error_code> FramedPackets::send(const proto::TargetAddress& destination,
                                                     asio::const_buffer payload)
{
    std::string header;
    if (m_framing == Framing::Trojan) {
        auto made = proto::trojan::encodeUdpHeader(destination, payload.size());
        if (!made)
            co_return asio::error::message_size;
        header = std::move(*made);
    } else {
        if (payload.size() > 0xFFFF)
            co_return asio::error::message_size;
        header = {static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size() & 0xFF)};
    }
    // Header and payload in one write: one record on TLS, one frame on WebSocket.
    const auto out = BufferPool::instance().acquire();
    auto* bytes = reinterpret_cast<char*>(out.data());
    std::memcpy(bytes, header.data(), header.size());
    std::memcpy(bytes + header.size(), payload.data(), payload.size());
    auto [ec, n] = co_await m_stream->write(asio::buffer(bytes, header.size() + payload.size()));
    co_return ec;
}

FramedPackets::Frame FramedPackets::parse() const
{
    Frame frame;
    const std::string_view bytes(front(), m_end - m_begin);
    if (m_framing == Framing::Trojan) {
        const auto parsed = proto::trojan::parseUdpFrame(bytes);
        frame.invalid = parsed.status == proto::ParseStatus::Invalid;
        frame.complete = parsed.status == proto::ParseStatus::Complete;
        frame.consumed = parsed.consumed;
        frame.payloadOffset = parsed.payloadOffset;
        frame.payloadSize = parsed.payloadSize;
        frame.source = parsed.address;
        return frame;
    }
    if (bytes.size() < proto::vless::kLengthSize)
        return frame;
    frame.payloadOffset = proto::vless::kLengthSize;
    frame.payloadSize = static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]);
    frame.consumed = frame.payloadOffset + frame.payloadSize;
    frame.complete = bytes.size() >= frame.consumed;
    frame.source = m_destination;
    return frame;
}

net::awaitable<net::PacketRead> FramedPackets::receive(asio::mutable_buffer buffer)
{
    for (;;) {
        if (m_in) {
            const Frame frame = parse();
            if (frame.invalid)
                co_return net::PacketRead{asio::error::invalid_argument, 0, {}};
            if (frame.complete) {
                m_begin += frame.consumed;
                if (frame.payloadSize > buffer.size())
                    co_return net::PacketRead{asio::error::message_size, 0, {}};
                std::memcpy(buffer.data(), front() - frame.consumed + frame.payloadOffset,
                            frame.payloadSize);
                if (m_begin == m_end) {
                    m_in.release(); // whole frames only: nothing held while idle
                    m_begin = m_end = 0;
                }
                co_return net::PacketRead{{}, frame.payloadSize, frame.source};
            }
        }
        if (!m_in)
            m_in = BufferPool::instance().acquire();
        if (m_begin > 0) {
            std::memmove(m_in.data(), front(), m_end - m_begin);
            m_end -= m_begin;
            m_begin = 0;
        }
        auto* tail = reinterpret_cast<char*>(m_in.data()) + m_end;
        auto [ec, n] =
            co_await m_stream->readSome(asio::buffer(tail, BufferPool::kBufferSize - m_end));
        m_end += n;
        if (ec && n == 0)
            co_return net::PacketRead{ec, 0, {}};
    }
}

net::awaitable<asio::error_code> FramedPackets::waitReadable()
{
    if (m_begin < m_end)
        co_return asio::error_code();
    co_return co_await m_stream->waitReadable();
}

} // namespace clash::outbound
