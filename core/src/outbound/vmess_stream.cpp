#include "outbound/vmess_stream.h"

#include "proto/vmess_legacy.h"

#include <algorithm>
#include <cstring>

namespace clash::outbound {

using namespace proto::vmess;

namespace {

// Chunks sealed per write to the server, as many as fill a pooled buffer.
constexpr size_t kChunksPerWrite = 7;
constexpr size_t kMaxSealed = 2 + ChunkCodec::kMaxPayload + 16 + ChunkCodec::kMaxPadding;
static_assert(kChunksPerWrite * kMaxSealed <= net::BufferPool::kBufferSize);
// The largest chunk a server may send (a 16-bit length) fits too.
static_assert(2 + 0xFFFF <= net::BufferPool::kBufferSize);

net::awaitable<void> writeDetached(std::shared_ptr<net::Stream> stream,
                                   std::shared_ptr<std::vector<uint8_t>> bytes)
{
    co_await stream->write(asio::buffer(*bytes));
}

} // namespace

VmessStream::VmessStream(std::unique_ptr<net::Stream> inner, const Request& request)
    : m_inner(std::move(inner)), m_request(request),
      m_sealer(request.security, request.bodyKey, request.bodyIv, request.options, true)
{}

void VmessStream::releaseIdleInput()
{
    // A chunk opened in place is handed out from behind the front.
    if (m_plainLeft == 0)
        m_in.releaseIfEmpty();
}

net::awaitable<asio::error_code> VmessStream::readResponseHeader()
{
    const bool legacy = m_request.legacyHeader;
    const ResponseKeys keys = legacy ? legacy::responseKeys(m_request) : responseKeys(m_request);
    for (;;) {
        const std::string_view bytes(m_in.front(), m_in.size());
        const auto parse = legacy ? legacy::parseResponse(bytes, keys) : parseResponse(bytes, keys);
        if (parse.status == proto::ParseStatus::Complete) {
            if (parse.responseAuth != m_request.responseAuth)
                co_return asio::error::access_denied;
            m_in.consume(parse.consumed);
            // The server answers with the options of the request.
            m_opener.emplace(m_request.security, keys.key, keys.iv, m_request.options, false);
            co_return asio::error_code();
        }
        if (parse.status == proto::ParseStatus::Invalid)
            co_return asio::error::access_denied;
        // A server that refuses the user closes without a word.
        if (co_await m_in.fill(*m_inner))
            co_return asio::error::connection_refused;
    }
}

size_t VmessStream::takePlain(asio::mutable_buffer out)
{
    const size_t n = std::min(out.size(), m_plainLeft);
    std::memcpy(out.data(), m_in.base() + m_plainAt, n);
    m_plainAt += n;
    m_plainLeft -= n;
    return n;
}

std::optional<size_t> VmessStream::openBuffered(asio::mutable_buffer out)
{
    auto* target = static_cast<uint8_t*>(out.data());
    size_t produced = 0;
    while (!m_peerEnded) {
        if (!m_length) {
            if (m_in.size() < 2)
                break;
            m_length = m_opener->openLength(front());
            if (!m_length)
                return std::nullopt;
        }
        if (m_in.size() < 2 + m_length->total)
            break;
        const size_t payload = m_length->sealed() - m_opener->overhead();
        uint8_t* sealed = front() + 2;
        if (m_opener->isEnd(*m_length)) {
            m_peerEnded = true;
        } else if (payload <= out.size() - produced) {
            // Straight into the caller's buffer: no copy of the plaintext.
            if (!m_opener->open(sealed, m_length->sealed(), target + produced))
                return std::nullopt;
            produced += payload;
        } else if (produced == 0) {
            if (!m_opener->open(sealed, m_length->sealed(), sealed))
                return std::nullopt;
            m_plainAt = static_cast<size_t>(reinterpret_cast<char*>(sealed) - m_in.base());
            m_plainLeft = payload;
        } else {
            break;
        }
        m_in.consume(2 + m_length->total);
        m_length.reset();
        if (m_plainLeft > 0 || (packets() && produced > 0))
            break; // a datagram per read
    }
    return produced;
}

net::awaitable<net::IoResult> VmessStream::readSome(asio::mutable_buffer buffer)
{
    using R = net::IoResult;
    if (buffer.size() == 0)
        co_return R{asio::error_code(), 0};
    if (!m_opener) {
        if (auto ec = co_await readResponseHeader())
            co_return R{ec, 0};
    }
    for (;;) {
        if (m_plainLeft > 0) {
            const size_t n = takePlain(buffer);
            releaseIdleInput();
            co_return R{asio::error_code(), n};
        }
        const auto produced = openBuffered(buffer);
        if (!produced)
            co_return R{asio::error::invalid_argument, 0}; // forged or corrupted chunk
        if (*produced > 0) {
            releaseIdleInput();
            co_return R{asio::error_code(), *produced};
        }
        if (m_plainLeft > 0)
            continue;
        if (m_peerEnded)
            co_return R{asio::error::eof, 0};
        if (auto ec = co_await m_in.fill(*m_inner)) {
            // Closed between chunks without the end chunk still reads as an
            // end; closed inside a chunk is a cut.
            const bool clean = ec == asio::error::eof && m_in.size() == 0 && !m_length;
            const asio::error_code end = asio::error::eof;
            co_return R{clean ? end : asio::error::connection_reset, 0};
        }
    }
}

net::awaitable<asio::error_code> VmessStream::waitReadable()
{
    if (m_plainLeft > 0 || m_in.size() > 0 || m_peerEnded)
        co_return asio::error_code();
    co_return co_await m_inner->waitReadable();
}

net::awaitable<net::IoResult> VmessStream::write(asio::const_buffer buffer)
{
    if (packets())
        co_return co_await writePacket(buffer);
    const auto* data = static_cast<const uint8_t*>(buffer.data());
    const auto out = net::BufferPool::instance().acquire();
    auto* sealedBytes = reinterpret_cast<uint8_t*>(out.data());
    size_t done = 0;
    while (done < buffer.size()) {
        size_t sealed = 0;
        const size_t start = done;
        for (size_t i = 0; i < kChunksPerWrite && done < buffer.size(); ++i) {
            const size_t n = std::min(ChunkCodec::kMaxPayload, buffer.size() - done);
            sealed += m_sealer.seal(std::span(data + done, n), sealedBytes + sealed);
            done += n;
        }
        auto [ec, n] = co_await m_inner->write(asio::buffer(sealedBytes, sealed));
        if (ec)
            co_return net::IoResult{ec, start};
    }
    co_return net::IoResult{asio::error_code(), done};
}

net::awaitable<net::IoResult> VmessStream::writePacket(asio::const_buffer datagram)
{
    // An empty chunk would end the stream, so an empty datagram cannot go.
    if (datagram.size() > kMaxPacket || datagram.size() == 0)
        co_return net::IoResult{asio::error::message_size, 0};
    const auto out = net::BufferPool::instance().acquire();
    auto* sealed = reinterpret_cast<uint8_t*>(out.data());
    const size_t n = m_sealer.seal(
        std::span(static_cast<const uint8_t*>(datagram.data()), datagram.size()), sealed);
    auto [ec, written] = co_await m_inner->write(asio::buffer(sealed, n));
    co_return net::IoResult{ec, ec ? 0 : datagram.size()};
}

void VmessStream::shutdownWrite()
{
    // The end of our data is an empty chunk; the transport stays open for
    // the server's answer. Writing takes a turn of the loop, and this call
    // cannot wait, so the write owns its bytes and a share of the stream.
    if (m_writeEnded)
        return;
    m_writeEnded = true;
    auto bytes = std::make_shared<std::vector<uint8_t>>(m_sealer.maxChunk(0));
    bytes->resize(m_sealer.seal({}, bytes->data()));
    asio::co_spawn(m_inner->executor(), writeDetached(m_inner, std::move(bytes)), asio::detached);
}

} // namespace clash::outbound
