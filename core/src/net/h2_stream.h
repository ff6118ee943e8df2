#pragma once

#include "config/result.h"
#include "net/stream.h"

#include <memory>
#include <string>
#include <vector>

namespace clash::net {

// Where an HTTP/2 tunnel goes: the request's path and the names one of
// which it carries as :authority (v2ray's "http" transport checks both).
struct H2Options
{
    std::vector<std::string> hosts;
    std::string path = "/";
};

// One HTTP/2 stream over another stream (TLS with ALPN h2) as a byte
// stream: the request body carries what we write, the response body what
// we read. Framing, flow control and settings are nghttp2's; one HTTP/2
// connection carries one tunnel. Received bytes count against the window
// only until the caller reads them, so a slow reader slows the server
// instead of filling memory.
class H2Stream final : public Stream
{
public:
    ~H2Stream() override;

    awaitable<IoResult> readSome(asio::mutable_buffer buffer) override;
    awaitable<IoResult> write(asio::const_buffer buffer) override;
    awaitable<asio::error_code> waitReadable() override;
    // Ends the request body; the response keeps coming.
    void shutdownWrite() override;
    void close() override;
    Executor executor() override;

    struct Session;

private:
    friend awaitable<Result<std::unique_ptr<Stream>>> openH2Stream(std::unique_ptr<Stream>,
                                                                   H2Options);
    explicit H2Stream(std::shared_ptr<Session> session) : m_session(std::move(session)) {}

    std::shared_ptr<Session> m_session; // shared with a detached end-of-body flush
};

// Starts the HTTP/2 connection and sends the request head (PUT); the
// response head is checked when it arrives with the first read.
awaitable<Result<std::unique_ptr<Stream>>> openH2Stream(std::unique_ptr<Stream> inner,
                                                        H2Options options);

} // namespace clash::net
