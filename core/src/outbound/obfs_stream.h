#pragma once

#include "net/read_window.h"
#include "net/stream.h"

#include <memory>
#include <string>

namespace clash::outbound {

// A Shadowsocks connection dressed by simple-obfs (proto/simple_obfs.h):
// the first write goes out inside an HTTP upgrade or a TLS ClientHello,
// and the server's dressing is taken off what is read.
class ObfsStream final : public net::Stream
{
public:
    enum class Mode { Http, Tls };

    ObfsStream(std::unique_ptr<net::Stream> inner, Mode mode, std::string host, uint16_t port);

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override { m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }
    net::Executor executor() override { return m_inner->executor(); }

private:
    // Takes the dressing off buffered bytes; the payload bytes ready, or an
    // error for a server that does not answer as simple-obfs does.
    std::optional<size_t> undress();
    size_t takePayload(asio::mutable_buffer buffer, size_t ready);
    std::string dressFirst(asio::const_buffer payload, size_t& taken) const;

    std::unique_ptr<net::Stream> m_inner;
    Mode m_mode;
    std::string m_host;
    uint16_t m_port = 0;
    bool m_firstWritten = false;
    net::ReadWindow m_in;       // raw bytes from the server
    bool m_headerTaken = false; // http: the 101 head; tls: ServerHello and ChangeCipherSpec
    int m_handshakeRecords = 0; // tls: of those two, seen so far
    size_t m_recordLeft = 0;    // tls: payload bytes left in the current record
};

} // namespace clash::outbound
