#pragma once

#include "net/stream.h"

#include <memory>
#include <string>

namespace clash::outbound {

// The reading side of a VLESS connection: the server's first bytes are its
// response header (version and addons), which is checked and taken off
// before the payload is handed out.
class VlessStream final : public net::Stream
{
public:
    explicit VlessStream(std::unique_ptr<net::Stream> inner) : m_inner(std::move(inner)) {}

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override
    {
        return m_inner->write(buffer);
    }
    net::awaitable<asio::error_code> waitReadable() override;
    std::optional<net::IoResult> readNow(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitWritable() override { return m_inner->waitWritable(); }
    void shutdownWrite() override { m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }
    net::Executor executor() override { return m_inner->executor(); }

private:
    net::awaitable<asio::error_code> readHeader();

    std::unique_ptr<net::Stream> m_inner;
    bool m_headerRead = false;
    std::string m_early; // payload that came with the header
    size_t m_earlyAt = 0;
};

} // namespace clash::outbound
