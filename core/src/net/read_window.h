#pragma once

#include "net/buffer_pool.h"
#include "net/stream.h"

namespace clash::net {

// Bytes read from a stream and not yet taken, for the wrapping streams that
// parse frames or records out of their inner stream. The pooled buffer is
// held only while bytes wait in it, so an idle connection pins no memory.
class ReadWindow
{
public:
    // The waiting bytes: [front(), front() + size()).
    size_t size() const { return m_end - m_begin; }
    char* front() const { return base() + m_begin; }
    // The buffer's start, for callers that keep offsets into bytes already
    // taken (a record opened in place and handed out in pieces).
    char* base() const { return reinterpret_cast<char*>(m_buffer.data()); }

    void consume(size_t n) { m_begin += n; }
    // Gives the buffer back once nothing waits in it.
    void releaseIfEmpty();
    // Moves the waiting bytes to the front and reads once more after them;
    // eof when the stream ends without a byte.
    awaitable<asio::error_code> fill(Stream& from);

private:
    BufferPool::Lease m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
};

} // namespace clash::net
