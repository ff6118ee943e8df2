#pragma once

#include "net/stream.h"

#include <chrono>
#include <memory>
#include <string>

namespace clash::outbound {

// A tunnel whose request (trojan's, VLESS's) the server reads in front of
// the first payload: the request goes out with that payload, so opening a
// connection costs no packet of its own. When the client waits for
// the far end to speak first (SMTP, FTP), the request leaves alone after a
// short pause instead.
class LeadingRequestStream final : public net::Stream
{
public:
    static constexpr std::chrono::milliseconds kPayloadPause{50};

    LeadingRequestStream(std::unique_ptr<net::Stream> inner, std::string request);

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    std::optional<net::IoResult> readNow(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitWritable() override { return m_inner->waitWritable(); }
    void shutdownWrite() override;
    void close() override;
    net::Executor executor() override { return m_inner->executor(); }

private:
    enum class State { Pending, SendingWithPayload, SendingAlone, Sent };

    net::awaitable<net::IoResult> writeFirst(asio::const_buffer payload);
    net::awaitable<asio::error_code> sendRequestAlone();
    net::awaitable<net::IoResult> readAfterRequest(asio::mutable_buffer buffer);
    net::awaitable<asio::error_code> waitReadableAfterRequest();
    void markSent();

    std::unique_ptr<net::Stream> m_inner;
    std::string m_request;
    State m_state = State::Pending;
    bool m_closed = false;
    bool m_shutdownAfterRequest = false;
    asio::steady_timer m_pause; // a reader waiting for the first payload
    asio::steady_timer m_sent;  // a writer waiting for a request sent alone
};

} // namespace clash::outbound
