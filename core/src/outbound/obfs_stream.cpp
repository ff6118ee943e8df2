/*
 * Dresses the first write as HTTP or TLS and takes the server's dressing off again. After the
 * first write, Http mode passes bytes through unchanged, while Tls mode goes on cutting them into
 * records. On the way in, raw bytes gather in m_in, undress removes headers and says how much
 * payload stands at the front, and takePayload copies it out. That order matters, because
 * takePayload relies on the count it is given.
 */
#include "outbound/obfs_stream.h"

#include "proto/simple_obfs.h"

#include <cstring>

namespace clash::outbound {

using net::BufferPool;
using namespace proto;

ObfsStream::ObfsStream(std::unique_ptr<net::Stream> inner, Mode mode, std::string host,
                       uint16_t port)
    : m_inner(std::move(inner)), m_mode(mode), m_host(std::move(host)), m_port(port)
{}

// The first payload inside the dressing; taken says how much of it fit.
std::string ObfsStream::dressFirst(asio::const_buffer payload, size_t& taken) const
{
    const std::string_view bytes(static_cast<const char*>(payload.data()), payload.size());
    if (m_mode == Mode::Http) {
        taken = bytes.size();
        return obfs::httpRequestHead(m_host, m_port, bytes.size()) + std::string(bytes);
    }
    // The hello has room for kMaxTicket bytes at most; write sends the rest as records.
    taken = std::min(bytes.size(), obfs::kMaxTicket);
    return obfs::tlsClientHello(m_host, bytes.substr(0, taken));
}

net::awaitable<net::IoResult> ObfsStream::write(asio::const_buffer buffer)
{
    const auto* data = static_cast<const char*>(buffer.data());
    size_t done = 0;
    if (!m_firstWritten) {
        // Set before the write, so a failed first write is not followed by a second greeting.
        m_firstWritten = true;
        const std::string first = dressFirst(buffer, done);
        if (auto [ec, n] = co_await m_inner->write(asio::buffer(first)); ec)
            co_return net::IoResult{ec, 0};
    }
    // In this mode dressFirst took the whole buffer, so the second write below happens only on
    // later calls.
    if (m_mode == Mode::Http) {
        if (done == buffer.size())
            co_return net::IoResult{asio::error_code(), done};
        auto [ec, n] = co_await m_inner->write(asio::buffer(data + done, buffer.size() - done));
        co_return net::IoResult{ec, done + n};
    }
    // Records gathered into pooled buffers, one write per buffer.
    const auto out = BufferPool::instance().acquire();
    auto* bytes = reinterpret_cast<char*>(out.data());
    // The space one full record needs. The inner loop asks for this much even when the last record
    // is short, which keeps both copies inside the pooled buffer.
    constexpr size_t kRecord = obfs::kRecordHeader + obfs::kMaxRecord;
    while (done < buffer.size()) {
        size_t used = 0;
        const size_t start = done;
        while (done < buffer.size() && used + kRecord <= BufferPool::kBufferSize) {
            const size_t n = std::min(obfs::kMaxRecord, buffer.size() - done);
            const std::string header = obfs::tlsRecordHeader(n);
            std::memcpy(bytes + used, header.data(), header.size());
            std::memcpy(bytes + used + header.size(), data + done, n);
            used += header.size() + n;
            done += n;
        }
        // A failed batch counts for nothing: the result covers only what went out before it.
        if (auto [ec, n] = co_await m_inner->write(asio::buffer(bytes, used)); ec)
            co_return net::IoResult{ec, start};
    }
    co_return net::IoResult{asio::error_code(), done};
}

// Zero means that more bytes must be read first. Progress is kept in the members, so calling again
// after a refill carries on where this stopped.
std::optional<size_t> ObfsStream::undress()
{
    if (m_mode == Mode::Http) {
        if (!m_headerTaken) {
            const auto head = obfs::parseHttpResponse(std::string_view(m_in.front(), m_in.size()));
            if (head.status == ParseStatus::Invalid)
                return std::nullopt;
            if (head.status == ParseStatus::Incomplete)
                return 0;
            m_in.consume(head.consumed);
            m_headerTaken = true;
        }
        // Everything behind the head is payload. This is zero when the head was all that had
        // arrived, and readSome then reads more.
        return m_in.size();
    }
    // Goes round again after a handshake record, and also after an empty record, which leaves
    // nothing to deliver.
    while (m_recordLeft == 0) {
        const auto record = obfs::parseTlsRecordHeader(std::string_view(m_in.front(), m_in.size()));
        if (record.status == ParseStatus::Invalid)
            return std::nullopt;
        if (record.status == ParseStatus::Incomplete)
            return 0;
        if (!m_headerTaken) {
            // ServerHello, then ChangeCipherSpec: skipped whole.
            const size_t whole = obfs::kRecordHeader + record.payloadSize;
            // Nothing has been consumed yet, so the next call parses the same header again with
            // more bytes behind it.
            if (m_in.size() < whole)
                return 0;
            m_in.consume(whole);
            m_headerTaken = ++m_handshakeRecords == 2;
            continue;
        }
        m_in.consume(obfs::kRecordHeader);
        m_recordLeft = record.payloadSize;
    }
    // With 1000 bytes left in the record and 600 buffered, 600 are ready. A caller with room for
    // 200 takes those, leaving 800 in the record and 400 in the buffer.
    return std::min(m_recordLeft, m_in.size());
}

size_t ObfsStream::takePayload(asio::mutable_buffer buffer, size_t ready)
{
    const size_t n = std::min(buffer.size(), ready);
    std::memcpy(buffer.data(), m_in.front(), n);
    m_in.consume(n);
    // Http has no records, so its count stays at zero.
    if (m_mode == Mode::Tls)
        m_recordLeft -= n;
    m_in.releaseIfEmpty();
    return n;
}

net::awaitable<net::IoResult> ObfsStream::readSome(asio::mutable_buffer buffer)
{
    for (;;) {
        if (m_in.size() > 0) {
            const auto ready = undress();
            // Bytes that do not parse end the read with an error, as there is no way to find the
            // next payload.
            if (!ready)
                co_return net::IoResult{asio::error::invalid_argument, 0};
            if (*ready > 0)
                co_return net::IoResult{asio::error_code(), takePayload(buffer, *ready)};
        }
        if (auto ec = co_await m_in.fill(*m_inner)) {
            // A close between records is the end; inside one it is a cut.
            const bool clean = ec == asio::error::eof && m_in.size() == 0 && m_recordLeft == 0;
            co_return net::IoResult{clean ? asio::error_code(asio::error::eof) : ec, 0};
        }
    }
}

net::awaitable<asio::error_code> ObfsStream::waitReadable()
{
    // Bytes held here are invisible to the inner stream. They may be an unfinished header, so a
    // read after this can still wait.
    if (m_in.size() > 0)
        co_return asio::error_code();
    co_return co_await m_inner->waitReadable();
}

} // namespace clash::outbound
