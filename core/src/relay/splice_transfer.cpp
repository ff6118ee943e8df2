/*
 * Moves data socket to pipe to socket with splice(2), waiting on the streams whenever a socket is
 * not ready. The pipe is emptied completely before the next read from the source, and the loop's
 * reading of EAGAIN depends on that.
 */
#include "relay/splice_transfer.h"

#include <fcntl.h>
#include <unistd.h>

namespace clash::relay {
namespace {

constexpr size_t kChunk = 1 << 20;

// A pipe pair closed on scope exit; created only once data flows.
struct Pipe
{
    // -1 marks an end that is not open; a failed open() leaves both so, and the destructor then
    // closes nothing.
    int read = -1;
    int write = -1;
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        ::fcntl(write, F_SETPIPE_SZ, static_cast<int>(kChunk));
        return true;
    }
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

// Reads errno, so it must run before another system call or a co_await can change it.
asio::error_code lastError()
{
    return asio::error_code(errno, asio::error::get_system_category());
}

} // namespace

net::awaitable<asio::error_code> spliceTransfer(net::Stream& from, net::Stream& to,
                                                std::atomic<uint64_t>& counter,
                                                std::atomic<uint64_t>& total)
{
    Pipe pipe;
    for (;;) {
        if (pipe.read < 0) {
            // No pipe until the first byte: idle tunnels cost no kernel buffers.
            if (auto ec = co_await from.waitReadable())
                co_return ec;
            if (!pipe.open())
                co_return lastError();
        }
        // The pipe is empty here, so EAGAIN means that the source has no data, not that the pipe
        // is full.
        const ssize_t in = ::splice(from.spliceHandle(), nullptr, pipe.write, nullptr, kChunk,
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (in == 0)
            co_return asio::error::eof;
        if (in < 0) {
            if (errno != EAGAIN && errno != EINTR)
                co_return lastError();
            if (auto ec = co_await from.waitReadable())
                co_return ec;
            continue;
        }
        size_t pending = static_cast<size_t>(in);
        while (pending > 0) {
            // The pipe still holds pending bytes, so EAGAIN means that the target cannot take more
            // yet. A splice may move only a part: with 65536 pending and 40000 moved, 25536 remain
            // for the next round.
            const ssize_t out = ::splice(pipe.read, nullptr, to.spliceHandle(), nullptr, pending,
                                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (out < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (auto ec = co_await to.waitWritable())
                    co_return ec;
                continue;
            }
            if (out <= 0)
                co_return asio::error::broken_pipe; // the writing side failed
            pending -= static_cast<size_t>(out);
            counter.fetch_add(static_cast<uint64_t>(out), std::memory_order_relaxed);
            total.fetch_add(static_cast<uint64_t>(out), std::memory_order_relaxed);
        }
    }
}

} // namespace clash::relay
