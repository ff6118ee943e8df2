/*
 * Carries a byte stream inside WebSocket frames. handshake() must succeed first; any bytes behind
 * the reply stay in m_in and are parsed as frames. Reads go through nextDataFrame(), which
 * consumes headers and control frames until m_payloadLeft says how much data payload is due, and
 * readSome() then counts that down. Writes and control answers meet in sendFrame(), where a
 * timer-based lock keeps one frame on the wire at a time.
 */
#include "net/ws_stream.h"

#include "net/buffer_pool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <openssl/rand.h>

namespace clash::net {

namespace ws = proto::websocket;

namespace {

constexpr size_t kInputBuffer = 16 * 1024;
constexpr size_t kMaxHandshake = 16 * 1024;
// Large writes go out as several frames, each fitting a pooled buffer.
constexpr size_t kMaxFramePayload = 64 * 1024;
static_assert(ws::kMaxFrameHeader + kMaxFramePayload <= BufferPool::kBufferSize);

ws::MaskKey randomMask()
{
    ws::MaskKey key{};
    RAND_bytes(key.data(), static_cast<int>(key.size()));
    return key;
}

} // namespace

WsStream::WsStream(std::unique_ptr<Stream> inner)
    : m_inner(std::move(inner)), m_in(kInputBuffer), m_writeIdle(m_inner->executor())
{}

const char* WsStream::bufferedData() const
{
    return reinterpret_cast<const char*>(m_in.data() + m_inBegin);
}

awaitable<std::string> WsStream::handshake(WebSocketOptions options)
{
    // A fresh nonce for each handshake; the reply is checked against the key made from it.
    std::array<uint8_t, 16> nonce{};
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    const std::string key = ws::makeKey(nonce);
    const std::string request =
        ws::encodeHandshake(options.host, options.path, options.headers, key);
    if (request.empty())
        co_return "websocket path or headers contain line breaks";
    if (auto [ec, n] = co_await m_inner->write(asio::buffer(request)); ec)
        co_return "websocket server closed: " + ec.message();
    for (;;) {
        // Parsing comes before reading, so each pass judges what has arrived so far, and an
        // incomplete reply leads to another fill.
        const auto reply =
            ws::parseHandshakeReply(std::string_view(bufferedData(), buffered()), key);
        if (reply.status == proto::ParseStatus::Invalid)
            co_return reply.error;
        if (reply.status == proto::ParseStatus::Complete) {
            m_inBegin += reply.consumed; // frames may follow at once
            co_return std::string();
        }
        // The limit equals the size of m_in, so a full buffer is reported here before fill() would
        // refuse it with message_size.
        if (buffered() >= kMaxHandshake)
            co_return "websocket server sent an oversized answer";
        if (auto ec = co_await fill())
            co_return "websocket server closed during the handshake";
    }
}

awaitable<asio::error_code> WsStream::fill()
{
    // Moving the waiting bytes to the front frees the tail for the read. Pointers into m_in do not
    // survive this call, so callers must take bufferedData() again.
    if (m_inBegin > 0) {
        std::memmove(m_in.data(), m_in.data() + m_inBegin, buffered());
        m_inEnd -= m_inBegin;
        m_inBegin = 0;
    }
    if (m_inEnd == m_in.size())
        co_return asio::error::message_size;
    auto [ec, n] =
        co_await m_inner->readSome(asio::buffer(m_in.data() + m_inEnd, m_in.size() - m_inEnd));
    m_inEnd += n;
    co_return n > 0 ? asio::error_code() : ec ? ec : asio::error::eof;
}

// Returns at once while payload of the current frame is left, since the next bytes are then data
// and not a header. For a 5-byte frame read into a 3-byte buffer, m_payloadLeft goes 5, 2, 0, and
// only then is another header parsed.
awaitable<asio::error_code> WsStream::nextDataFrame()
{
    while (m_payloadLeft == 0) {
        if (m_peerClosed)
            co_return asio::error::eof;
        const auto parse = ws::parseFrameHeader(std::string_view(bufferedData(), buffered()));
        // A client must fail a connection whose server masks its frames.
        if (parse.status == proto::ParseStatus::Invalid ||
            (parse.status == proto::ParseStatus::Complete && parse.header.masked))
            co_return asio::error::invalid_argument;
        if (parse.status == proto::ParseStatus::Incomplete) {
            if (auto ec = co_await fill())
                co_return ec;
            continue;
        }
        const ws::FrameHeader& header = parse.header;
        // The payload need not be buffered yet, so large frames never have to fit m_in. An empty
        // data frame leaves m_payloadLeft at 0 and the loop goes on to the next header.
        if (!ws::isControl(header.opcode)) {
            m_inBegin += header.size;
            m_payloadLeft = header.length;
            continue;
        }
        // A control frame is handled whole, so its payload is gathered first. The header is not
        // consumed until answerControl(), which keeps the sum valid even when fill() shifts the
        // bytes.
        while (buffered() < header.size + header.length)
            if (auto ec = co_await fill())
                co_return ec;
        if (auto ec = co_await answerControl(header))
            co_return ec;
    }
    co_return asio::error_code();
}

awaitable<asio::error_code> WsStream::answerControl(const ws::FrameHeader& header)
{
    const auto payload = asio::buffer(m_in.data() + m_inBegin + header.size, header.length);
    // Copied: the frame leaves the input buffer before the answer is written.
    std::array<uint8_t, ws::kMaxControlPayload> copy{};
    std::memcpy(copy.data(), payload.data(), payload.size());
    m_inBegin += header.size + header.length;
    // A ping is echoed with its own payload. Other control frames except Close, such as an
    // unrequested pong, are just consumed.
    if (header.opcode == ws::Opcode::Ping && !m_closeSent)
        co_return co_await sendFrame(ws::Opcode::Pong, asio::buffer(copy.data(), header.length));
    if (header.opcode == ws::Opcode::Close) {
        m_peerClosed = true;
        if (!m_closeSent) {
            // Only the first two payload bytes, the status code, are returned. The flag is set
            // after sending because sendFrame() refuses every frame once it is true.
            co_await sendFrame(ws::Opcode::Close,
                               asio::buffer(copy.data(), std::min<size_t>(header.length, 2)));
            m_closeSent = true;
        }
    }
    co_return asio::error_code();
}

awaitable<IoResult> WsStream::readSome(asio::mutable_buffer buffer)
{
    // Without this an empty buffer would reach the inner read, and its zero bytes would be taken
    // for the end of the stream.
    if (buffer.size() == 0)
        co_return IoResult{asio::error_code(), 0};
    if (auto ec = co_await nextDataFrame())
        co_return IoResult{ec, 0};
    // Never past the current frame: what follows its payload is the next header, not data.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(m_payloadLeft, buffer.size()));
    if (buffered() > 0) {
        const size_t n = std::min(want, buffered());
        std::memcpy(buffer.data(), bufferedData(), n);
        m_inBegin += n;
        m_payloadLeft -= n;
        co_return IoResult{asio::error_code(), n};
    }
    // Payload bytes go straight into the caller's buffer.
    auto [ec, n] = co_await m_inner->readSome(asio::buffer(buffer.data(), want));
    m_payloadLeft -= n;
    if (n == 0 && !ec)
        ec = asio::error::eof;
    // Bytes that came with an error are delivered as a success; a lasting error turns up at the
    // next read.
    co_return IoResult{n > 0 ? asio::error_code() : ec, n};
}

awaitable<asio::error_code> WsStream::waitReadable()
{
    // Buffered bytes or a closed peer need no wait on the transport, which might stay silent. What
    // is buffered may still be a partial header or a ping, so a following readSome() can wait.
    if (buffered() > 0 || m_peerClosed)
        co_return asio::error_code();
    co_return co_await m_inner->waitReadable();
}

awaitable<IoResult> WsStream::write(asio::const_buffer buffer)
{
    // 150000 bytes become frames of 65536, 65536 and 18928. On an error, written counts only the
    // frames that were sent completely.
    size_t written = 0;
    while (written < buffer.size()) {
        const size_t n = std::min(kMaxFramePayload, buffer.size() - written);
        auto ec = co_await sendFrame(
            ws::Opcode::Binary, asio::buffer(static_cast<const char*>(buffer.data()) + written, n));
        if (ec)
            co_return IoResult{ec, written};
        written += n;
    }
    co_return IoResult{asio::error_code(), written};
}

awaitable<asio::error_code> WsStream::sendFrame(ws::Opcode opcode, asio::const_buffer data)
{
    co_await lockWrites();
    // Checked after the lock is held, because a Close may have gone out while this frame was
    // waiting.
    if (m_closeSent) {
        unlockWrites();
        co_return asio::error::broken_pipe;
    }
    const ws::MaskKey mask = randomMask();
    // A pooled buffer for the frame: idle connections hold none.
    const auto lease = BufferPool::instance().acquire();
    auto* frame = reinterpret_cast<uint8_t*>(lease.data());
    const size_t headerSize =
        ws::encodeFrameHeader(std::span<uint8_t, ws::kMaxFrameHeader>(frame, ws::kMaxFrameHeader),
                              opcode, data.size(), &mask);
    std::memcpy(frame + headerSize, data.data(), data.size());
    // Masking works on the pooled copy, so the caller's data is left untouched. The lease and the
    // lock both last until the inner write has finished.
    ws::applyMask(std::span(frame + headerSize, data.size()), mask);
    auto [ec, n] = co_await m_inner->write(asio::buffer(frame, headerSize + data.size()));
    unlockWrites();
    co_return ec;
}

// Data frames and the answers to pings come from two coroutines; their
// frames must not interleave on the wire.
awaitable<void> WsStream::lockWrites()
{
    // The timer never expires by itself; unlockWrites() cancels it to wake the waiters. Several
    // may wake together, so each checks the flag again before taking it.
    while (m_writing) {
        m_writeIdle.expires_at(asio::steady_timer::time_point::max());
        co_await m_writeIdle.async_wait(kNoThrow);
    }
    m_writing = true;
}

void WsStream::unlockWrites()
{
    m_writing = false;
    m_writeIdle.cancel();
}

void WsStream::shutdownWrite()
{
    // A Close frame would end the peer's sending too (RFC 6455 §5.5.1), and
    // half-closing the transport would cut the frames under it; the tunnel's
    // own protocol marks the end of its data instead.
}

awaitable<Result<std::unique_ptr<Stream>>> openWebSocket(std::unique_ptr<Stream> inner,
                                                         WebSocketOptions options)
{
    using R = Result<std::unique_ptr<Stream>>;
    // The stream owns inner from here on, so a failed handshake destroys the connection together
    // with it.
    auto stream = std::make_unique<WsStream>(std::move(inner));
    std::string error = co_await stream->handshake(std::move(options));
    if (!error.empty())
        co_return R::failure(std::move(error));
    co_return std::unique_ptr<Stream>(std::move(stream));
}

} // namespace clash::net
