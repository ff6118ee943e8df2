#pragma once

#include "net/stream.h"
#include "proto/shadowsocks_stream_cipher.h"

#include <memory>
#include <optional>
#include <string>

namespace clash::outbound {

// A Shadowsocks connection with a stream cipher: an IV in front of each
// direction, then every byte encrypted in order. Reads decrypt in place in
// the caller's buffer; the target header is written by the layer above
// (a LeadingRequestStream), as the first plaintext bytes.
class ShadowsocksCipherStream final : public net::Stream
{
public:
    ShadowsocksCipherStream(std::unique_ptr<net::Stream> inner,
                            const proto::shadowsocks::StreamCipherSpec& spec, std::string key);

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    std::optional<net::IoResult> readNow(asio::mutable_buffer buffer) override;
    void shutdownWrite() override { m_inner->shutdownWrite(); }
    void close() override { m_inner->close(); }
    net::Executor executor() override { return m_inner->executor(); }

private:
    net::awaitable<asio::error_code> readIv();
    std::optional<net::IoResult> decrypt(net::IoResult result, asio::mutable_buffer buffer);

    std::unique_ptr<net::Stream> m_inner;
    proto::shadowsocks::StreamCipherSpec m_spec;
    std::string m_key;
    std::optional<proto::shadowsocks::StreamCipher> m_encrypt;
    std::optional<proto::shadowsocks::StreamCipher> m_decrypt;
};

} // namespace clash::outbound
