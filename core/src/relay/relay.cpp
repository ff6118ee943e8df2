#include "relay/relay.h"

#include "net/buffer_pool.h"

namespace clash::relay {

ByteCounters& totalTraffic()
{
    static ByteCounters totals;
    return totals;
}

net::awaitable<bool> transfer(net::Stream& from, net::Stream& to, std::atomic<uint64_t>& counter,
                              std::atomic<uint64_t>& total, OnEnd onEnd)
{
    auto& pool = net::BufferPool::instance();
    net::BufferPool::Lease buffer;
    bool cleanEnd = false;
    for (;;) {
        if (!buffer) {
            // Idle: wait for data without holding a buffer.
            if (co_await from.waitReadable())
                break;
            buffer = pool.acquire();
        }
        auto [readError, n] =
            co_await from.readSome(asio::buffer(buffer.data(), net::BufferPool::kBufferSize));
        if (n > 0) {
            auto [writeError, written] = co_await to.write(asio::buffer(buffer.data(), n));
            counter.fetch_add(written, std::memory_order_relaxed);
            total.fetch_add(written, std::memory_order_relaxed);
            if (writeError)
                break;
        }
        if (readError) {
            cleanEnd = readError == asio::error::eof;
            break;
        }
        // A short read means the burst is over: hand the buffer back.
        if (n < net::BufferPool::kBufferSize)
            buffer.release();
    }
    // A clean end is passed on as a half-close; a failure tears the pair down.
    if (!cleanEnd) {
        from.close();
        to.close();
    } else if (onEnd == OnEnd::HalfClose) {
        to.shutdownWrite();
    }
    co_return cleanEnd;
}

net::awaitable<void> relay(net::Stream& client, net::Stream& remote, ByteCounters& counters)
{
    using namespace asio::experimental::awaitable_operators;
    auto& totals = totalTraffic();
    co_await (transfer(client, remote, counters.up, totals.up) &&
              transfer(remote, client, counters.down, totals.down));
}

} // namespace clash::relay
