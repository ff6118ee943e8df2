#pragma once

#include "net/stream.h"
#include "proto/ip_packet.h"

struct tcp_pcb;
struct pbuf;

namespace clash::tun {

class LwipStack;

// One TCP connection accepted by the user-space stack, as a Stream. Lives on
// the stack's executor. Received data stays in lwIP's buffers until read, so
// a slow upstream closes the window towards the application.
class TunTcpStream final : public net::Stream
{
public:
    TunTcpStream(LwipStack& stack, tcp_pcb* pcb, proto::ip::Endpoint pseudo);
    ~TunTcpStream() override;

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    std::optional<net::IoResult> readNow(asio::mutable_buffer buffer) override;
    void shutdownWrite() override;
    void close() override;
    net::Executor executor() override;

    // The stack is going away: drop the connection without lwIP callbacks.
    void abort();

private:
    static int8_t onReceive(void* self, tcp_pcb* pcb, pbuf* data, int8_t error);
    static int8_t onSent(void* self, tcp_pcb* pcb, uint16_t length);
    static void onError(void* self, int8_t error);
    void detach();
    size_t take(asio::mutable_buffer buffer);
    void wake(asio::steady_timer& timer) { timer.cancel(); }

    LwipStack& m_stack;
    tcp_pcb* m_pcb;
    proto::ip::Endpoint m_pseudo;
    pbuf* m_queue = nullptr; // received, not yet read
    size_t m_offset = 0;     // into the first pbuf of the queue
    bool m_eof = false;
    bool m_orphaned = false; // the stack is gone
    asio::error_code m_error;
    asio::steady_timer m_readable;
    asio::steady_timer m_writable;
};

} // namespace clash::tun
