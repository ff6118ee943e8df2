/*
 * Serves a stored string of bytes first, then passes reads on to the inner stream; withPrefix adds
 * the wrapper only when there are such bytes.
 */
#include "net/prefixed_stream.h"

#include <cstring>

namespace clash::net {

awaitable<IoResult> PrefixedStream::readSome(asio::mutable_buffer buffer)
{
    if (m_offset < m_prefix.size()) {
        // A read never mixes prefix and inner bytes: 10 prefix bytes read with a 4-byte buffer
        // arrive as 4, 4 and 2.
        const size_t n = std::min(buffer.size(), m_prefix.size() - m_offset);
        std::memcpy(buffer.data(), m_prefix.data() + m_offset, n);
        m_offset += n;
        co_return IoResult{asio::error_code(), n};
    }
    co_return co_await m_inner->readSome(buffer);
}

awaitable<asio::error_code> PrefixedStream::waitReadable()
{
    if (m_offset < m_prefix.size())
        co_return asio::error_code();
    co_return co_await m_inner->waitReadable();
}

std::unique_ptr<Stream> withPrefix(std::unique_ptr<Stream> inner, std::string prefix)
{
    if (prefix.empty())
        return inner;
    return std::make_unique<PrefixedStream>(std::move(inner), std::move(prefix));
}

} // namespace clash::net
