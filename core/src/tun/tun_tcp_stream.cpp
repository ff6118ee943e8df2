/*
 * Bridges lwIP's TCP callbacks to coroutine reads and writes. The callbacks record what happened
 * and cancel a timer; the suspended reader or writer wakes, checks the state again and goes on.
 * Received data leaves through readNow and take, and outgoing data enters lwIP's send buffer in
 * write. There are no locks, so callbacks and coroutines must share the stack's executor. Once
 * m_pcb is null the connection is over.
 */
#include "tun/tun_tcp_stream.h"

#include "tun/lwip_stack.h"

// Keeps lwIP from defining its own htons and the like over the system's, so it must precede the
// lwIP headers.
#define LWIP_DONT_PROVIDE_BYTEORDER_FUNCTIONS 1
#include <algorithm>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>

namespace clash::tun {

TunTcpStream::TunTcpStream(LwipStack& stack, tcp_pcb* pcb, proto::ip::Endpoint pseudo)
    : m_stack(stack), m_pcb(pcb), m_pseudo(pseudo), m_readable(stack.executor()),
      m_writable(stack.executor())
{
    tcp_arg(pcb, this);
    tcp_recv(pcb, [](void* self, tcp_pcb* p, pbuf* data, err_t error) -> err_t {
        return TunTcpStream::onReceive(self, p, data, error);
    });
    tcp_sent(pcb, [](void* self, tcp_pcb* p, u16_t length) -> err_t {
        return TunTcpStream::onSent(self, p, length);
    });
    tcp_err(pcb, [](void* self, err_t error) { TunTcpStream::onError(self, error); });
}

TunTcpStream::~TunTcpStream()
{
    // After abort() m_stack may no longer be valid, and detach() has already released the queue.
    if (m_orphaned)
        return;
    close();
    m_stack.forget(this, m_pseudo);
}

// Null data is lwIP's sign that the peer has finished sending. Returning ERR_OK takes ownership of
// the pbuf; the window is reopened later, in take().
int8_t TunTcpStream::onReceive(void* self, tcp_pcb*, pbuf* data, int8_t)
{
    auto* stream = static_cast<TunTcpStream*>(self);
    if (!data) {
        stream->m_eof = true;
    } else if (stream->m_queue) {
        pbuf_cat(stream->m_queue, data);
    } else {
        stream->m_queue = data;
    }
    stream->wake(stream->m_readable);
    return ERR_OK;
}

int8_t TunTcpStream::onSent(void* self, tcp_pcb*, uint16_t)
{
    auto* stream = static_cast<TunTcpStream*>(self);
    stream->wake(stream->m_writable);
    return ERR_OK;
}

void TunTcpStream::onError(void* self, int8_t)
{
    // lwIP has freed the pcb already.
    auto* stream = static_cast<TunTcpStream*>(self);
    stream->m_pcb = nullptr;
    stream->m_error = asio::error::connection_reset;
    stream->wake(stream->m_readable);
    stream->wake(stream->m_writable);
}

// With 1000 bytes in the first pbuf and room for 600, one call leaves m_offset at 600 and the next
// starts with the other 400.
size_t TunTcpStream::take(asio::mutable_buffer buffer)
{
    size_t copied = 0;
    auto* out = static_cast<uint8_t*>(buffer.data());
    while (m_queue && copied < buffer.size()) {
        const size_t available = m_queue->len - m_offset;
        const size_t n = std::min(available, buffer.size() - copied);
        std::memcpy(out + copied, static_cast<uint8_t*>(m_queue->payload) + m_offset, n);
        copied += n;
        m_offset += n;
        if (m_offset == m_queue->len) {
            pbuf* rest = m_queue->next;
            // pbuf_free would go on down the chain; the extra reference stops it at rest.
            if (rest)
                pbuf_ref(rest);
            pbuf_free(m_queue); // frees this one; rest keeps its own reference
            m_queue = rest;
            m_offset = 0;
        }
    }
    // The window opens only as the upstream side takes the data.
    for (size_t left = copied; m_pcb && left > 0;) {
        // tcp_recved counts in 16 bits: 70000 bytes go as 65535 and 4465.
        const auto step = static_cast<u16_t>(std::min<size_t>(left, 0xffff));
        tcp_recved(m_pcb, step);
        left -= step;
    }
    return copied;
}

// Queued data comes before an error or end of stream, so bytes received before a reset can still
// be read.
std::optional<net::IoResult> TunTcpStream::readNow(asio::mutable_buffer buffer)
{
    if (m_queue)
        return net::IoResult{asio::error_code(), take(buffer)};
    if (m_error)
        return net::IoResult{m_error, 0};
    if (m_eof)
        return net::IoResult{asio::error::eof, 0};
    return net::IoResult{asio::error::would_block, 0};
}

net::awaitable<asio::error_code> TunTcpStream::waitReadable()
{
    while (!m_queue && !m_eof && !m_error) {
        // The timer never expires by itself; wake() cancels it and the loop checks again.
        // expires_at cancels a pending wait too, so only one reader may wait at a time.
        m_readable.expires_at(asio::steady_timer::time_point::max());
        co_await m_readable.async_wait(net::kNoThrow);
    }
    co_return asio::error_code();
}

net::awaitable<net::IoResult> TunTcpStream::readSome(asio::mutable_buffer buffer)
{
    co_await waitReadable();
    co_return *readNow(buffer);
}

net::awaitable<net::IoResult> TunTcpStream::write(asio::const_buffer buffer)
{
    const auto* data = static_cast<const uint8_t*>(buffer.data());
    size_t written = 0;
    while (written < buffer.size()) {
        if (!m_pcb)
            co_return net::IoResult{m_error ? m_error : asio::error::broken_pipe, written};
        const size_t room = tcp_sndbuf(m_pcb);
        const auto n =
            static_cast<u16_t>(std::min<size_t>({room, buffer.size() - written, 0xffff}));
        // lwIP copies the bytes, so the caller's buffer need only last until write returns;
        // written counts bytes accepted, not acknowledged.
        if (n > 0 && tcp_write(m_pcb, data + written, n, TCP_WRITE_FLAG_COPY) == ERR_OK) {
            written += n;
            continue;
        }
        // Full (or out of segments): send what is queued and wait for acknowledgements.
        tcp_output(m_pcb);
        m_writable.expires_at(asio::steady_timer::time_point::max());
        co_await m_writable.async_wait(net::kNoThrow);
    }
    if (m_pcb)
        tcp_output(m_pcb);
    co_return net::IoResult{asio::error_code(), written};
}

void TunTcpStream::shutdownWrite()
{
    if (m_pcb)
        tcp_shutdown(m_pcb, 0, 1);
}

void TunTcpStream::detach()
{
    if (m_queue) {
        pbuf_free(m_queue);
        m_queue = nullptr;
    }
    if (!m_pcb)
        return;
    // The pcb can outlive this object after tcp_close, and tcp_abort calls the error callback;
    // once cleared, neither reaches the stream.
    tcp_arg(m_pcb, nullptr);
    tcp_recv(m_pcb, nullptr);
    tcp_sent(m_pcb, nullptr);
    tcp_err(m_pcb, nullptr);
}

void TunTcpStream::close()
{
    detach();
    if (m_pcb && tcp_close(m_pcb) != ERR_OK)
        tcp_abort(m_pcb);
    m_pcb = nullptr;
    // An earlier reset stays the reported reason.
    if (!m_error)
        m_error = asio::error::operation_aborted;
    wake(m_readable);
    wake(m_writable);
}

void TunTcpStream::abort()
{
    detach();
    if (m_pcb)
        tcp_abort(m_pcb);
    m_pcb = nullptr;
    m_error = asio::error::connection_aborted;
    m_orphaned = true;
    wake(m_readable);
    wake(m_writable);
}

net::Executor TunTcpStream::executor()
{
    return m_readable.get_executor();
}

} // namespace clash::tun
