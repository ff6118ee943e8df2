#pragma once

#include "net/read_window.h"
#include "net/stream.h"
#include "proto/vmess_body.h"

#include <memory>
#include <optional>

namespace clash::outbound {

// The body of a VMess connection after its request header went out: writes
// are sealed into chunks, reads open the server's chunks after checking its
// response header (which arrives with the first reply bytes). For a UDP
// request each write is one datagram in one chunk, and each read returns
// one chunk: one datagram.
class VmessStream final : public net::Stream
{
public:
    VmessStream(std::unique_ptr<net::Stream> inner, const proto::vmess::Request& request);

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override;
    void close() override { m_inner->close(); }
    net::Executor executor() override { return m_inner->executor(); }

    // The largest datagram one chunk carries: its 16-bit length also counts
    // the tag and up to 63 bytes of padding.
    static constexpr size_t kMaxPacket = 0xFFFF - 16 - proto::vmess::ChunkCodec::kMaxPadding;

private:
    bool packets() const { return m_request.command == proto::vmess::kCmdUdp; }
    net::awaitable<net::IoResult> writePacket(asio::const_buffer datagram);
    uint8_t* front() const { return reinterpret_cast<uint8_t*>(m_in.front()); }
    void releaseIdleInput();
    net::awaitable<asio::error_code> readResponseHeader();
    // Opens the chunks already buffered into out; stops at the first one
    // that is incomplete or does not fit. Returns the bytes produced.
    std::optional<size_t> openBuffered(asio::mutable_buffer out);
    size_t takePlain(asio::mutable_buffer out);

    // Shared with the detached write of the end-of-stream chunk.
    std::shared_ptr<net::Stream> m_inner;
    proto::vmess::Request m_request;
    proto::vmess::ChunkCodec m_sealer;
    std::optional<proto::vmess::ChunkCodec> m_opener;
    net::ReadWindow m_in;
    std::optional<proto::vmess::ChunkCodec::Length> m_length; // of the chunk at the front
    size_t m_plainAt = 0; // a chunk opened in place, handed out in pieces
    size_t m_plainLeft = 0;
    bool m_peerEnded = false;
    bool m_writeEnded = false;
};

} // namespace clash::outbound
