#pragma once

#include "net/asio_types.h"

#include <optional>

namespace clash::net {

// A connected byte stream: plain TCP, TLS over TCP, and later the encrypted
// streams of ss/trojan/vmess that wrap another Stream.
class Stream
{
public:
    virtual ~Stream() = default;

    virtual awaitable<IoResult> readSome(asio::mutable_buffer buffer) = 0;
    // Writes the whole buffer unless an error stops it.
    virtual awaitable<IoResult> write(asio::const_buffer buffer) = 0;
    // Completes when a read would not block. Streams that buffer inside
    // (TLS) complete at once; the relay uses it to hold no buffer while idle.
    virtual awaitable<asio::error_code> waitReadable() = 0;
    // Reads what is there without waiting; would_block when nothing is.
    // Streams that cannot tell answer nullopt and are read with readSome.
    virtual std::optional<IoResult> readNow(asio::mutable_buffer) { return std::nullopt; }
    // The socket of a plain TCP stream, for zero-copy relaying; -1 otherwise.
    virtual int spliceHandle() { return -1; }
    virtual awaitable<asio::error_code> waitWritable() { co_return asio::error_code(); }
    virtual void shutdownWrite() = 0;
    virtual void close() = 0;
    virtual Executor executor() = 0;
};

} // namespace clash::net
