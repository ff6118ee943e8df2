/*
 * Runs a byte stream as sealed chunks over an inner stream. Writes go through sealInto, which puts
 * the target header into the first chunk; a reader that finds the header unsent waits briefly,
 * then sends it alone. Incoming bytes collect in m_in, are opened into the caller's buffer or into
 * m_plain, and leave through readSome. m_headerSent and m_headerWriting keep the two sides from
 * sending the header twice or mixing their writes. They are plain flags, so both sides must run on
 * one executor and not in parallel.
 */
#include "outbound/shadowsocks_stream.h"

#include <cstring>
#include <system_error>

namespace clash::outbound {

using namespace proto::shadowsocks;
using net::BufferPool;
using net::IoResult;

namespace {

uint8_t* bytes(const BufferPool::Lease& lease)
{
    return reinterpret_cast<uint8_t*>(lease.data());
}

} // namespace

ShadowsocksStream::ShadowsocksStream(std::unique_ptr<net::Stream> inner, const CipherSpec& spec,
                                     std::string_view masterKey, std::string targetHeader)
    : m_inner(std::move(inner)), m_sealer(spec, masterKey), m_opener(spec, masterKey),
      m_header(std::move(targetHeader)), m_headerTimer(m_inner->executor()),
      m_headerDone(m_inner->executor())
{}

void ShadowsocksStream::close()
{
    // Cancelling both timers wakes the coroutines waiting on them, so a reader does not sit out
    // the header delay after a close.
    m_headerTimer.cancel();
    m_headerDone.cancel();
    m_inner->close();
}

// Seals whole chunks from data while they fit into space; the first chunk
// carries the target header in front of the first payload bytes.
size_t ShadowsocksStream::sealInto(const uint8_t*& data, size_t& left, uint8_t* out, size_t space)
{
    size_t used = 0;
    if (!m_headerSent) {
        // Set before the cancel below, so a reader woken from its header wait finds it true and
        // does not send the header again.
        m_headerSent = true;
        m_headerTimer.cancel();
        // The header counts towards the chunk limit: behind a 7-byte header at most kMaxPayload -
        // 7 bytes of data fit, and the rest follows in chunks of its own.
        const size_t take = std::min(left, kMaxPayload - m_header.size());
        std::string first = m_header;
        first.append(reinterpret_cast<const char*>(data), take);
        used = m_sealer.seal(reinterpret_cast<const uint8_t*>(first.data()), first.size(), out);
        if (used == 0)
            return 0;
        data += take;
        left -= take;
    }
    while (left > 0) {
        const size_t n = std::min(left, kMaxPayload);
        // A chunk that no longer fits is left for the next call with an emptied buffer. data and
        // left are references, so the position carries over.
        if (used + m_sealer.sealedSize(n) > space)
            break;
        const size_t sealed = m_sealer.seal(data, n, out + used);
        // Zero is the failure sign, so chunks sealed earlier in this call are given up with it.
        if (sealed == 0)
            return 0;
        used += sealed;
        data += n;
        left -= n;
    }
    return used;
}

net::awaitable<IoResult> ShadowsocksStream::write(asio::const_buffer buffer)
{
    // An empty write does not send the header; that still waits for data or for a reader.
    if (buffer.size() == 0)
        co_return IoResult{asio::error_code(), 0};
    // A reader may be in the middle of sending the header, and a chunk written now could get mixed
    // into it. The flag is tested again after each wake-up, because waking alone does not prove
    // that the write is over.
    while (m_headerWriting)
        co_await m_headerDone.async_wait(net::kNoThrow);
    auto out = BufferPool::instance().acquire();
    const auto* data = static_cast<const uint8_t*>(buffer.data());
    size_t left = buffer.size();
    while (left > 0) {
        const size_t before = left;
        const size_t used = sealInto(data, left, bytes(out), BufferPool::kBufferSize);
        if (used == 0)
            co_return IoResult{std::make_error_code(std::errc::invalid_argument), 0};
        auto [ec, written] = co_await m_inner->write(asio::buffer(bytes(out), used));
        // before is what was left when this round began, so only earlier rounds are reported. If
        // 30000 of 50000 bytes went out and the next round fails, the result says 30000.
        if (ec)
            co_return IoResult{ec, buffer.size() - before};
    }
    co_return IoResult{asio::error_code(), buffer.size()};
}

// The server cannot answer before it has the header; when the client has
// written nothing for a moment, the header goes out alone.
net::awaitable<asio::error_code> ShadowsocksStream::sendHeaderWhenIdle()
{
    if (m_headerSent)
        co_return asio::error_code();
    m_headerTimer.expires_after(kHeaderDelay);
    co_await m_headerTimer.async_wait(net::kNoThrow);
    // A write may have sent the header during the wait. The flag decides, not how the wait ended,
    // since a cancelled and an expired timer both arrive here.
    if (m_headerSent)
        co_return asio::error_code();
    m_headerSent = true;
    // Holds write() back until the header is out. Chunks are sealed under a nonce that counts up,
    // so they must reach the server in the order they were sealed.
    m_headerWriting = true;
    std::vector<uint8_t> out(m_sealer.sealedSize(m_header.size()));
    const size_t used = m_sealer.seal(reinterpret_cast<const uint8_t*>(m_header.data()),
                                      m_header.size(), out.data());
    // This stays the result if sealing fails; otherwise the write below replaces it.
    asio::error_code ec = std::make_error_code(std::errc::invalid_argument);
    if (used > 0)
        std::tie(ec, std::ignore) = co_await m_inner->write(asio::buffer(out.data(), used));
    m_headerWriting = false;
    m_headerDone.cancel();
    co_return ec;
}

net::awaitable<asio::error_code> ShadowsocksStream::waitReadable()
{
    // The inner stream cannot report bytes that were already taken from it, so waiting on it with
    // leftovers here could stall the reader.
    if (m_plainBegin < m_plainEnd || m_inBegin < m_inEnd)
        co_return asio::error_code();
    if (auto ec = co_await sendHeaderWhenIdle())
        co_return ec;
    co_return co_await m_inner->waitReadable();
}

size_t ShadowsocksStream::takePlain(asio::mutable_buffer buffer)
{
    const size_t n = std::min(buffer.size(), m_plainEnd - m_plainBegin);
    std::memcpy(buffer.data(), m_plain.get() + m_plainBegin, n);
    m_plainBegin += n;
    return n;
}

// Reads more sealed bytes behind those not yet opened.
net::awaitable<IoResult> ShadowsocksStream::fill()
{
    if (!m_in)
        m_in = BufferPool::instance().acquire();
    // Makes room at the end by moving the unopened rest to the front: with begin 100 and end 150,
    // the 50 bytes move to 0 and the end becomes 50.
    if (m_inBegin > 0) {
        std::memmove(bytes(m_in), bytes(m_in) + m_inBegin, m_inEnd - m_inBegin);
        m_inEnd -= m_inBegin;
        m_inBegin = 0;
    }
    if (auto ec = co_await sendHeaderWhenIdle())
        co_return IoResult{ec, 0};
    auto [ec, n] = co_await m_inner->readSome(
        asio::buffer(bytes(m_in) + m_inEnd, BufferPool::kBufferSize - m_inEnd));
    m_inEnd += n;
    // eof is passed on as a normal end only when no sealed bytes are left and no chunk is half
    // opened.
    if (ec == asio::error::eof && (m_inEnd > 0 || m_opener.midChunk()))
        ec = asio::error::connection_reset; // the server stopped inside a chunk
    co_return IoResult{ec, n};
}

net::awaitable<IoResult> ShadowsocksStream::readSome(asio::mutable_buffer buffer)
{
    // Plaintext left from an earlier chunk goes out first, or the bytes would leave in the wrong
    // order.
    if (m_plainBegin < m_plainEnd)
        co_return IoResult{asio::error_code(), takePlain(buffer)};
    for (;;) {
        if (m_inBegin < m_inEnd) {
            // A buffer that can take the largest payload is opened into directly, which saves a
            // copy. A smaller one goes through m_plain, allocated on first need and then kept.
            const bool direct = buffer.size() >= kMaxPayload;
            if (!direct && !m_plain)
                m_plain = std::make_unique<uint8_t[]>(kMaxPayload);
            auto* out = direct ? static_cast<uint8_t*>(buffer.data()) : m_plain.get();
            const auto step = m_opener.open(bytes(m_in) + m_inBegin, m_inEnd - m_inBegin, out,
                                            direct ? buffer.size() : kMaxPayload);
            if (step.status == ChunkOpener::Status::Invalid)
                co_return IoResult{std::make_error_code(std::errc::bad_message), 0};
            m_inBegin += step.consumed;
            if (m_inBegin == m_inEnd) {
                m_inBegin = m_inEnd = 0;
                m_in.release(); // everything opened: no buffer held while idle
            }
            if (step.produced > 0 && direct)
                co_return IoResult{asio::error_code(), step.produced};
            if (step.produced > 0) {
                // The caller may take only a part: from 4000 opened bytes a 1000-byte buffer gets
                // the first 1000, and the next three calls get the rest without touching the inner
                // stream.
                m_plainBegin = 0;
                m_plainEnd = step.produced;
                co_return IoResult{asio::error_code(), takePlain(buffer)};
            }
        }
        // Reached when nothing is buffered or when the last step gave no plaintext. fill keeps the
        // unopened bytes and reads more behind them, then the loop tries again.
        auto [ec, n] = co_await fill();
        if (ec)
            co_return IoResult{ec, 0};
    }
}

} // namespace clash::outbound
