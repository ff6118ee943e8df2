#include "net/tls_stream.h"

#include <map>
#include <mutex>

namespace clash::net {

namespace {

// ALPN as it goes on the wire: each name behind its length byte.
std::string alpnWire(const std::vector<std::string>& protocols)
{
    std::string wire;
    for (const auto& protocol : protocols) {
        wire += static_cast<char>(protocol.size());
        wire += protocol;
    }
    return wire;
}

} // namespace

std::shared_ptr<asio::ssl::context> clientTlsContext()
{
    return clientTlsContext({});
}

std::shared_ptr<asio::ssl::context> clientTlsContext(const std::vector<std::string>& alpn)
{
    // Kept for the life of the process: a context loads the system's CA store,
    // which costs milliseconds, and a profile of thousands of TLS nodes or a
    // node dialling per connection would otherwise load it again and again.
    // Few distinct ALPN lists exist, so few contexts.
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<asio::ssl::context>> shared;
    const std::string wire = alpnWire(alpn);
    std::lock_guard lock(mutex);
    if (auto existing = shared[wire])
        return existing;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    asio::error_code ignored;
    context->set_default_verify_paths(ignored);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1);
    if (!wire.empty())
        SSL_CTX_set_alpn_protos(context->native_handle(),
                                reinterpret_cast<const unsigned char*>(wire.data()),
                                static_cast<unsigned int>(wire.size()));
    shared[wire] = context;
    return context;
}

TlsStream::TlsStream(std::unique_ptr<Stream> inner, std::shared_ptr<asio::ssl::context> context)
    : m_context(std::move(context)), m_stream(StreamLayer(std::move(inner)), *m_context)
{}

awaitable<asio::error_code> TlsStream::handshake(const std::string& serverName, bool verify)
{
    asio::error_code ignored;
    if (!SSL_set_tlsext_host_name(m_stream.native_handle(), serverName.c_str()))
        co_return asio::error::invalid_argument;
    if (verify) {
        m_stream.set_verify_mode(asio::ssl::verify_peer, ignored);
        m_stream.set_verify_callback(asio::ssl::host_name_verification(serverName), ignored);
    } else {
        m_stream.set_verify_mode(asio::ssl::verify_none, ignored);
    }
    auto [ec] = co_await m_stream.async_handshake(asio::ssl::stream_base::client, kNoThrow);
    co_return ec;
}

awaitable<IoResult> TlsStream::readSome(asio::mutable_buffer buffer)
{
    return m_stream.async_read_some(buffer, kNoThrow);
}

awaitable<IoResult> TlsStream::write(asio::const_buffer buffer)
{
    return asio::async_write(m_stream, buffer, kNoThrow);
}

awaitable<asio::error_code> TlsStream::waitReadable()
{
    co_return asio::error_code();
}

void TlsStream::shutdownWrite()
{
    // A TLS close_notify would need a round trip; half-closing the transport
    // is what the peer of a tunnel understands.
    m_stream.next_layer().inner().shutdownWrite();
}

void TlsStream::close()
{
    m_stream.next_layer().inner().close();
}

} // namespace clash::net
