/*
 * Copies bytes between two streams, one transfer() per direction, and counts them per connection
 * and process-wide. A direction goes through spliceTransfer() when both streams have a splice
 * handle, otherwise through a pooled buffer held only while data flows. Both ways end in finish(),
 * whose closing of both streams is also what makes the opposite direction stop after a failure.
 */
#include "relay/relay.h"

#include "net/buffer_pool.h"
#include "relay/splice_transfer.h"

namespace clash::relay {

ByteCounters& totalTraffic()
{
    static ByteCounters totals;
    return totals;
}

namespace {

// A clean end is passed on as a half-close; a failure tears the pair down.
bool finish(net::Stream& from, net::Stream& to, bool cleanEnd, OnEnd onEnd)
{
    if (!cleanEnd) {
        from.close();
        to.close();
    } else if (onEnd == OnEnd::HalfClose) {
        to.shutdownWrite();
    }
    return cleanEnd;
}

} // namespace

net::awaitable<bool> transfer(net::Stream& from, net::Stream& to, std::atomic<uint64_t>& counter,
                              std::atomic<uint64_t>& total, OnEnd onEnd)
{
    bool cleanEnd = false;
    if (from.spliceHandle() >= 0 && to.spliceHandle() >= 0) {
        cleanEnd = co_await spliceTransfer(from, to, counter, total) == asio::error::eof;
        co_return finish(from, to, cleanEnd, onEnd);
    }
    auto& pool = net::BufferPool::instance();
    net::BufferPool::Lease buffer;
    for (;;) {
        if (!buffer) {
            // Idle: wait for data without holding a buffer.
            if (co_await from.waitReadable())
                break;
            buffer = pool.acquire();
        }
        const auto space = asio::buffer(buffer.data(), net::BufferPool::kBufferSize);
        auto now = from.readNow(space);
        if (now && std::get<0>(*now) == asio::error::would_block) {
            buffer.release(); // drained: hand the buffer back while we wait
            continue;
        }
        // An empty now means the stream gave no immediate answer, so the read is awaited instead.
        auto [readError, n] = now ? *now : co_await from.readSome(space);
        // Bytes that arrive together with an error are delivered before the error is looked at. A
        // failed write still counts the part that got through.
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
        // Streams read asynchronously give the buffer back after a short read.
        if (!now && n < net::BufferPool::kBufferSize)
            buffer.release();
    }
    co_return finish(from, to, cleanEnd, onEnd);
}

net::awaitable<void> relay(net::Stream& client, net::Stream& remote, ByteCounters& counters)
{
    using namespace asio::experimental::awaitable_operators;
    auto& totals = totalTraffic();
    // The && waits for both directions, so after one half-closes the other can keep sending. The
    // counters are held by reference and must outlive the call.
    co_await (transfer(client, remote, counters.up, totals.up) &&
              transfer(remote, client, counters.down, totals.down));
}

} // namespace clash::relay
