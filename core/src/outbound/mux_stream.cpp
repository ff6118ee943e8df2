/*
 * Carries one session's bytes in frames over a connection of its own. Writing cuts the payload
 * into frames, the first of which names the target, and gathers them in a pooled buffer. Reading
 * alternates between two steps: a frame head sets how many data bytes follow and whether they are
 * for this session, then those bytes are delivered or skipped. The two directions keep separate
 * state and share only the inner stream.
 */
#include "outbound/mux_stream.h"

#include "proto/mux_cool.h"

#include <algorithm>
#include <cstring>

namespace clash::outbound {

using net::BufferPool;
using namespace proto;

namespace {

// Both arguments are held by value in the coroutine, so the write can finish after the MuxStream
// is gone.
net::awaitable<void> writeDetached(std::shared_ptr<net::Stream> stream, std::string bytes)
{
    co_await stream->write(asio::buffer(bytes));
}

} // namespace

MuxStream::MuxStream(std::unique_ptr<net::Stream> inner, TargetAddress target)
    : m_inner(std::move(inner)), m_target(std::move(target))
{
    // The plugin server sends every session to its Shadowsocks server,
    // whatever it names; a New frame must still name something.
    if (m_target.host.empty())
        m_target = {"127.0.0.1", 1};
}

net::awaitable<net::IoResult> MuxStream::write(asio::const_buffer buffer)
{
    if (m_ended)
        co_return net::IoResult{asio::error::shut_down, 0};
    const auto out = BufferPool::instance().acquire();
    auto* bytes = reinterpret_cast<char*>(out.data());
    const auto* data = static_cast<const char*>(buffer.data());
    size_t done = 0;
    // The body runs at least once, so even an empty first write opens the session.
    do {
        size_t used = 0;
        const size_t start = done;
        // Frames gathered into one write while they fit.
        while (used + kMaxData + 512 <= BufferPool::kBufferSize) {
            // The loop condition keeps room for a full frame and a head of up to 512 bytes. A
            // write of 40000 bytes becomes frames of 16384, 16384 and 7232.
            const size_t n = std::min(kMaxData, buffer.size() - done);
            const std::string head =
                m_opened ? mux::encodeKeep(kSession, n) : mux::encodeNew(kSession, m_target, n);
            m_opened = true;
            std::memcpy(bytes + used, head.data(), head.size());
            std::memcpy(bytes + used + head.size(), data + done, n);
            used += head.size() + n;
            done += n;
            if (done == buffer.size())
                break;
        }
        // On failure only the batches written before this one are counted, though part of this one
        // may have gone out.
        if (auto [ec, n] = co_await m_inner->write(asio::buffer(bytes, used)); ec)
            co_return net::IoResult{ec, start};
    } while (done < buffer.size());
    co_return net::IoResult{asio::error_code(), done};
}

void MuxStream::shutdownWrite()
{
    if (m_ended)
        return;
    // Later writes now fail with shut_down, and a second half-close sends no second End.
    m_ended = true;
    // This call cannot wait; the write owns its bytes and a share of the stream.
    std::string end = m_opened ? mux::encodeEnd(kSession) : std::string();
    if (!end.empty())
        asio::co_spawn(m_inner->executor(), writeDetached(m_inner, std::move(end)), asio::detached);
}

net::awaitable<net::IoResult> MuxStream::readSome(asio::mutable_buffer buffer)
{
    for (;;) {
        if (m_dataLeft > 0 && m_in.size() > 0) {
            // Only delivered data is bound by the caller's buffer. With 3000 bytes left in the
            // frame, 2000 buffered and room for 500, our own data yields 500, while data to be
            // skipped loses all 2000 at once.
            const size_t n =
                std::min({m_dataLeft, m_in.size(), m_dataOurs ? buffer.size() : m_dataLeft});
            if (m_dataOurs)
                std::memcpy(buffer.data(), m_in.front(), n);
            m_in.consume(n);
            m_dataLeft -= n;
            m_in.releaseIfEmpty();
            if (m_dataOurs)
                co_return net::IoResult{asio::error_code(), n};
            continue;
        }
        if (m_dataLeft == 0 && m_in.size() > 0) {
            const auto head = mux::parseFrameHead(std::string_view(m_in.front(), m_in.size()));
            if (head.status == ParseStatus::Invalid)
                co_return net::IoResult{asio::error::invalid_argument, 0};
            if (head.status == ParseStatus::Complete) {
                m_in.consume(head.consumed);
                m_dataLeft = head.dataSize;
                const bool ours = head.id == kSession;
                // Data on a KeepAlive frame is skipped even under our session id.
                m_dataOurs = ours && head.frameStatus != mux::Status::KeepAlive;
                if (ours && head.frameStatus == mux::Status::End)
                    m_peerEnded = true;
                continue;
            }
        }
        // An End frame may carry data, so the end is reported only once that has been used up.
        if (m_peerEnded && m_dataLeft == 0)
            co_return net::IoResult{asio::error::eof, 0};
        if (auto ec = co_await m_in.fill(*m_inner)) {
            const bool clean = ec == asio::error::eof && m_in.size() == 0 && m_dataLeft == 0;
            co_return net::IoResult{clean ? asio::error_code(asio::error::eof) : ec, 0};
        }
    }
}

net::awaitable<asio::error_code> MuxStream::waitReadable()
{
    // Buffered bytes would not make the inner stream readable again, so they count here. They may
    // be only part of a frame, and readSome can still wait.
    if (m_in.size() > 0 || m_peerEnded)
        co_return asio::error_code();
    co_return co_await m_inner->waitReadable();
}

} // namespace clash::outbound
