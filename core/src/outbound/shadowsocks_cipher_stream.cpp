/*
 * Wraps a byte stream so that writes are encrypted and reads decrypted with a stream cipher, each
 * direction under its own IV and cipher state. Both states start empty: the first write makes an
 * IV and sends it ahead of the ciphertext, and the first readSome waits for the peer's IV. From
 * then on each call continues where the last one stopped, so bytes must pass through once and in
 * order.
 */
#include "outbound/shadowsocks_cipher_stream.h"

#include "net/buffer_pool.h"

#include <cstring>
#include <openssl/rand.h>

namespace clash::outbound {

using net::BufferPool;
using net::IoResult;

ShadowsocksCipherStream::ShadowsocksCipherStream(std::unique_ptr<net::Stream> inner,
                                                 const proto::shadowsocks::StreamCipherSpec& spec,
                                                 std::string key)
    : m_inner(std::move(inner)), m_spec(spec), m_key(std::move(key))
{}

net::awaitable<IoResult> ShadowsocksCipherStream::write(asio::const_buffer buffer)
{
    const auto out = BufferPool::instance().acquire();
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    size_t used = 0;
    if (!m_encrypt) {
        std::string iv(m_spec.ivSize, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size()));
        m_encrypt.emplace(m_spec, m_key, iv, true);
        std::memcpy(bytes, iv.data(), iv.size());
        used = iv.size();
    }
    const auto* data = static_cast<const uint8_t*>(buffer.data());
    size_t done = 0;
    // used > 0 lets an empty first write still send the IV. With a 16-byte IV the first round has
    // kBufferSize - 16 bytes left for data; later rounds use the whole buffer.
    while (done < buffer.size() || used > 0) {
        const size_t n = std::min(buffer.size() - done, BufferPool::kBufferSize - used);
        if (!m_encrypt->apply(data + done, n, bytes + used))
            co_return IoResult{asio::error::invalid_argument, done};
        auto [ec, written] = co_await m_inner->write(asio::buffer(bytes, used + n));
        // done counts the plaintext of finished rounds only. The cipher has already moved past the
        // failed block, so the same bytes cannot be retried on this stream.
        if (ec)
            co_return IoResult{ec, done};
        done += n;
        used = 0;
    }
    co_return IoResult{asio::error_code(), done};
}

// The server's IV comes first; it may arrive in pieces.
net::awaitable<asio::error_code> ShadowsocksCipherStream::readIv()
{
    std::string iv(m_spec.ivSize, '\0');
    size_t have = 0;
    while (have < iv.size()) {
        auto [ec, n] = co_await m_inner->readSome(asio::buffer(iv.data() + have, iv.size() - have));
        have += n;
        // An end before the first IV byte stays a plain eof; after some of it, say 10 of 16 bytes,
        // it becomes connection_reset.
        if (ec && have < iv.size())
            co_return ec == asio::error::eof&& have > 0 ? asio::error::connection_reset : ec;
    }
    m_decrypt.emplace(m_spec, m_key, iv, false);
    co_return asio::error_code();
}

std::optional<IoResult> ShadowsocksCipherStream::decrypt(IoResult result,
                                                         asio::mutable_buffer buffer)
{
    auto& [ec, n] = result;
    auto* bytes = static_cast<uint8_t*>(buffer.data());
    if (n > 0 && !m_decrypt->apply(bytes, n, bytes))
        return IoResult{asio::error::invalid_argument, 0};
    return result;
}

net::awaitable<IoResult> ShadowsocksCipherStream::readSome(asio::mutable_buffer buffer)
{
    if (!m_decrypt) {
        if (auto ec = co_await readIv())
            co_return IoResult{ec, 0};
    }
    co_return *decrypt(co_await m_inner->readSome(buffer), buffer);
}

std::optional<IoResult> ShadowsocksCipherStream::readNow(asio::mutable_buffer buffer)
{
    // Fetching the IV may have to wait, which this method must not do, so it gives nothing until
    // readSome has set up the cipher.
    if (!m_decrypt)
        return std::nullopt;
    auto now = m_inner->readNow(buffer);
    if (!now)
        return std::nullopt;
    return decrypt(*now, buffer);
}

net::awaitable<asio::error_code> ShadowsocksCipherStream::waitReadable()
{
    return m_inner->waitReadable();
}

} // namespace clash::outbound
