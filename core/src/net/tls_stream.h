#pragma once

#include "net/stream_layer.h"

#include <memory>
#include <string>
#include <vector>

namespace clash::net {

// TLS client over another stream. The certificate chain and the host name
// are verified against the system store unless the node opts out.
class TlsStream final : public Stream
{
public:
    TlsStream(std::unique_ptr<Stream> inner, std::shared_ptr<asio::ssl::context> context);

    // Returns the handshake error, if any.
    awaitable<asio::error_code> handshake(const std::string& serverName, bool verify);

    awaitable<IoResult> readSome(asio::mutable_buffer buffer) override;
    awaitable<IoResult> write(asio::const_buffer buffer) override;
    awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override;
    void close() override;
    Executor executor() override { return m_stream.get_executor(); }

private:
    std::shared_ptr<asio::ssl::context> m_context;
    asio::ssl::stream<StreamLayer> m_stream;
};

// One client context per process, loaded with the system's trusted roots.
std::shared_ptr<asio::ssl::context> clientTlsContext();
// The same offering these ALPN protocols; nodes that offer the same list
// share one, so the roots are loaded once per list rather than per node.
std::shared_ptr<asio::ssl::context> clientTlsContext(const std::vector<std::string>& alpn);

} // namespace clash::net
