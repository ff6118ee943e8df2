/*
 * Carries datagrams over a stream in two ways. MessagePackets relies on the stream to keep
 * boundaries and passes each payload through unchanged. FramedPackets puts a header before each
 * payload and, on receive, collects bytes in a read window until parse finds a whole frame there.
 * Bytes of later frames stay in the window between calls, so both receive and waitReadable must
 * look there before they turn to the stream.
 */
#include "outbound/stream_packets.h"

#include "proto/trojan_request.h"
#include "proto/vless.h"

#include <cstring>

namespace clash::outbound {

using net::BufferPool;

// The address is ignored, as the stream already leads to the one destination.
net::awaitable<asio::error_code> MessagePackets::send(const proto::TargetAddress&,
                                                      asio::const_buffer payload)
{
    auto [ec, n] = co_await m_stream->write(payload);
    co_return ec;
}

net::awaitable<net::PacketRead> MessagePackets::receive(asio::mutable_buffer buffer)
{
    auto [ec, n] = co_await m_stream->readSome(buffer);
    // The stream names no sender, so the fixed destination is reported as the source.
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
        // The length goes out as two bytes, high byte first, so 65535 is the largest payload; 300
        // is sent as 0x01 0x2C.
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

// Only looks at the window and consumes nothing. A frame that is neither complete nor invalid
// means more bytes are needed.
FramedPackets::Frame FramedPackets::parse() const
{
    Frame frame;
    const std::string_view bytes(m_in.front(), m_in.size());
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
    // The casts keep bytes above 0x7F from turning negative. 0x01 0x2C gives 256 + 44 = 300, and
    // the frame is whole once the window holds that plus the length field.
    frame.payloadSize = static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]);
    frame.consumed = frame.payloadOffset + frame.payloadSize;
    frame.complete = bytes.size() >= frame.consumed;
    frame.source = m_destination;
    return frame;
}

net::awaitable<net::PacketRead> FramedPackets::receive(asio::mutable_buffer buffer)
{
    for (;;) {
        // Parsing comes before reading because an earlier fill may have brought several frames;
        // waiting on the stream first could stall on data already here.
        const Frame frame = parse();
        // The bytes stay in the window, since no next frame boundary is known; another receive
        // fails the same way.
        if (frame.invalid)
            co_return net::PacketRead{asio::error::invalid_argument, 0, {}};
        if (frame.complete) {
            if (frame.payloadSize > buffer.size()) {
                // The oversized frame is removed whole, so the next receive starts on a frame
                // boundary and the flow can go on.
                m_in.consume(frame.consumed);
                co_return net::PacketRead{asio::error::message_size, 0, {}};
            }
            // The copy must precede consume, which gives up the frame's bytes in the window.
            std::memcpy(buffer.data(), m_in.front() + frame.payloadOffset, frame.payloadSize);
            m_in.consume(frame.consumed);
            m_in.releaseIfEmpty(); // whole frames only: nothing held while idle
            co_return net::PacketRead{{}, frame.payloadSize, frame.source};
        }
        if (auto ec = co_await m_in.fill(*m_stream))
            co_return net::PacketRead{ec, 0, {}};
    }
}

net::awaitable<asio::error_code> FramedPackets::waitReadable()
{
    // Buffered bytes may already form a frame that the stream would not signal again. They may
    // also be only part of one, so a receive after this can still wait.
    if (m_in.size() > 0)
        co_return asio::error_code();
    co_return co_await m_stream->waitReadable();
}

} // namespace clash::outbound
