#pragma once

#include "net/packet_conn.h"
#include "net/read_window.h"
#include "outbound/outbound.h"

namespace clash::outbound {

// Datagrams to one destination over a stream that keeps their boundaries:
// a VMess UDP body writes and reads one datagram per chunk.
class MessagePackets final : public net::PacketConn
{
public:
    MessagePackets(StreamPtr stream, proto::TargetAddress destination)
        : m_stream(std::move(stream)), m_destination(std::move(destination))
    {}

    net::awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                          asio::const_buffer payload) override;
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override { return m_stream->waitReadable(); }
    void close() override { m_stream->close(); }
    net::Executor executor() override { return m_stream->executor(); }

private:
    StreamPtr m_stream;
    proto::TargetAddress m_destination;
};

// Datagrams framed on a byte stream: trojan's frames name an address each
// (trojan_request.h); VLESS's carry a length only, for the flow's one
// destination (vless.h).
class FramedPackets final : public net::PacketConn
{
public:
    enum class Framing { Trojan, Vless };

    FramedPackets(StreamPtr stream, Framing framing, proto::TargetAddress destination);

    net::awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                          asio::const_buffer payload) override;
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void close() override { m_stream->close(); }
    net::Executor executor() override { return m_stream->executor(); }

private:
    struct Frame
    {
        bool complete = false;
        bool invalid = false;
        size_t consumed = 0;
        size_t payloadOffset = 0;
        size_t payloadSize = 0;
        proto::TargetAddress source;
    };
    Frame parse() const;

    StreamPtr m_stream;
    Framing m_framing;
    proto::TargetAddress m_destination;
    net::ReadWindow m_in; // bytes of frames not yet whole
};

} // namespace clash::outbound
