/*
 * Leases a pooled buffer on the first fill, slides waiting bytes to its start before each read,
 * and returns it once drained.
 */
#include "net/read_window.h"

#include <cstring>

namespace clash::net {

void ReadWindow::releaseIfEmpty()
{
    if (m_begin == m_end && m_buffer) {
        m_buffer.release();
        m_begin = m_end = 0;
    }
}

awaitable<asio::error_code> ReadWindow::fill(Stream& from)
{
    if (!m_buffer)
        m_buffer = BufferPool::instance().acquire();
    // Invalidates pointers from front(); memmove because the ranges may overlap.
    if (m_begin > 0) {
        std::memmove(base(), front(), size());
        m_end -= m_begin;
        m_begin = 0;
    }
    auto [ec, n] =
        co_await from.readSome(asio::buffer(base() + m_end, BufferPool::kBufferSize - m_end));
    m_end += n;
    // Bytes that arrive along with an error count as success.
    co_return n > 0 ? asio::error_code() : ec ? ec : asio::error::eof;
}

} // namespace clash::net
