#pragma once

#include "net/stream.h"

#include <memory>
#include <string>

namespace clash::net {

// A stream whose first reads return bytes already taken off the wire while a
// handshake was parsed.
class PrefixedStream final : public Stream
{
public:
    PrefixedStream(std::unique_ptr<Stream> inner, std::string prefix)
        : m_inner(std::move(inner)), m_prefix(std::move(prefix))
    {}

    awaitable<IoResult> readSome(asio::mutable_buffer buffer) override;
    awaitable<IoResult> write(asio::const_buffer buffer) override { return m_inner->write(buffer); }
    awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override { m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }
    Executor executor() override { return m_inner->executor(); }

private:
    std::unique_ptr<Stream> m_inner;
    std::string m_prefix;
    size_t m_offset = 0;
};

// Wraps inner only when there are leftover bytes.
std::unique_ptr<Stream> withPrefix(std::unique_ptr<Stream> inner, std::string prefix);

} // namespace clash::net
