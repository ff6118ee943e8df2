#pragma once

#include "net/buffer_pool.h"
#include "net/stream.h"
#include "proto/shadowsocks_chunk.h"

#include <memory>
#include <string>

namespace clash::outbound {

// The relay's view of a Shadowsocks connection: plaintext in and out, while
// the server stream carries the AEAD chunk stream. The salt and the target
// header travel with the first write, so opening a connection costs no extra
// round trip. Buffers come from the relay's pool only while data flows.
class ShadowsocksStream final : public net::Stream
{
public:
    ShadowsocksStream(std::unique_ptr<net::Stream> inner,
                      const proto::shadowsocks::CipherSpec& spec, std::string_view masterKey,
                      std::string targetHeader);

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override { m_inner->shutdownWrite(); }
    void close() override;
    net::Executor executor() override { return m_inner->executor(); }

    // How long a connection that has not written waits before it sends the
    // header alone, for protocols where the server speaks first.
    static constexpr std::chrono::milliseconds kHeaderDelay{100};

private:
    net::awaitable<asio::error_code> sendHeaderWhenIdle();
    net::awaitable<net::IoResult> fill();
    size_t takePlain(asio::mutable_buffer buffer);
    size_t sealInto(const uint8_t*& data, size_t& left, uint8_t* out, size_t space);

    std::unique_ptr<net::Stream> m_inner;
    proto::shadowsocks::ChunkSealer m_sealer;
    proto::shadowsocks::ChunkOpener m_opener;
    std::string m_header;
    bool m_headerSent = false;
    bool m_headerWriting = false;
    asio::steady_timer m_headerTimer; // cut short by the first write
    asio::steady_timer m_headerDone;  // wakes a write queued behind the header

    net::BufferPool::Lease m_in; // sealed bytes received, [m_inBegin, m_inEnd)
    size_t m_inBegin = 0;
    size_t m_inEnd = 0;
    std::unique_ptr<uint8_t[]> m_plain; // one opened chunk, for reads smaller than a chunk
    size_t m_plainBegin = 0;
    size_t m_plainEnd = 0;
};

} // namespace clash::outbound
