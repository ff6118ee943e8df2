/*
 * Takes the VLESS response header off the front of the incoming bytes and then passes reads
 * through. The first readSome() triggers the header check; payload that arrived in the same read
 * is parked in m_early and handed out before the inner stream is read again.
 */
#include "outbound/vless_stream.h"

#include "proto/vless.h"

#include <array>
#include <cstring>

namespace clash::outbound {

net::awaitable<asio::error_code> VlessStream::readHeader()
{
    std::array<char, 512> chunk;
    std::string in;
    for (;;) {
        // Everything received so far is parsed again after each read, so a header split over
        // several reads is put together here.
        const auto response = proto::vless::parseResponse(in);
        if (response.status == proto::ParseStatus::Invalid)
            co_return asio::error::access_denied;
        if (response.status == proto::ParseStatus::Complete) {
            m_headerRead = true;
            // If 100 bytes came and the header took 2, the other 98 are payload and are kept.
            m_early = in.substr(response.consumed);
            co_return asio::error_code();
        }
        auto [ec, n] = co_await m_inner->readSome(asio::buffer(chunk));
        in.append(chunk.data(), n);
        // A server that refuses the user closes without a word.
        if (ec && n == 0)
            co_return ec == asio::error::eof ? asio::error::connection_refused : ec;
    }
}

net::awaitable<net::IoResult> VlessStream::readSome(asio::mutable_buffer buffer)
{
    if (!m_headerRead) {
        if (auto ec = co_await readHeader())
            co_return net::IoResult{ec, 0};
    }
    // A small buffer drains this in steps: 98 bytes into a 40-byte buffer go out as 40, 40 and 18.
    if (m_earlyAt < m_early.size()) {
        const size_t n = std::min(buffer.size(), m_early.size() - m_earlyAt);
        std::memcpy(buffer.data(), m_early.data() + m_earlyAt, n);
        m_earlyAt += n;
        if (m_earlyAt == m_early.size()) {
            // A fresh string lets the storage go, which clear() would normally keep for the rest
            // of the connection.
            m_early = std::string();
            m_earlyAt = 0;
        }
        co_return net::IoResult{asio::error_code(), n};
    }
    co_return co_await m_inner->readSome(buffer);
}

net::awaitable<asio::error_code> VlessStream::waitReadable()
{
    // The inner stream knows nothing of parked bytes; waiting on it could stall while data is at
    // hand.
    if (m_earlyAt < m_early.size())
        co_return asio::error_code();
    co_return co_await m_inner->waitReadable();
}

std::optional<net::IoResult> VlessStream::readNow(asio::mutable_buffer buffer)
{
    // Reading the header may have to wait, and parked bytes must go out before newer ones, so both
    // cases are left to readSome().
    if (!m_headerRead || m_earlyAt < m_early.size())
        return std::nullopt;
    return m_inner->readNow(buffer);
}

} // namespace clash::outbound
