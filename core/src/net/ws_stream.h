#pragma once

#include "config/result.h"
#include "net/stream.h"
#include "proto/websocket.h"

#include <memory>
#include <string>
#include <vector>

namespace clash::net {

struct WebSocketOptions
{
    std::string host; // the Host header unless `headers` carries one
    std::string path = "/";
    proto::websocket::Headers headers;
};

// A byte stream carried in WebSocket binary frames over another stream (TCP
// or TLS). Reads return the payload of data frames in order; pings are
// answered. Writes go out as masked binary frames.
class WsStream final : public Stream
{
public:
    explicit WsStream(std::unique_ptr<Stream> inner);

    // Runs the opening handshake: empty on success, otherwise why it failed.
    awaitable<std::string> handshake(WebSocketOptions options);

    awaitable<IoResult> readSome(asio::mutable_buffer buffer) override;
    awaitable<IoResult> write(asio::const_buffer buffer) override;
    awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override;
    void close() override { m_inner->close(); }
    Executor executor() override { return m_inner->executor(); }

private:
    size_t buffered() const { return m_inEnd - m_inBegin; }
    const char* bufferedData() const;
    awaitable<asio::error_code> fill();
    awaitable<asio::error_code> nextDataFrame();
    awaitable<asio::error_code> answerControl(const proto::websocket::FrameHeader& header);
    awaitable<asio::error_code> sendFrame(proto::websocket::Opcode opcode, asio::const_buffer data);
    awaitable<void> lockWrites();
    void unlockWrites();

    std::unique_ptr<Stream> m_inner;
    std::vector<uint8_t> m_in;
    size_t m_inBegin = 0;
    size_t m_inEnd = 0;
    uint64_t m_payloadLeft = 0;
    bool m_peerClosed = false;
    bool m_closeSent = false;
    bool m_writing = false;
    asio::steady_timer m_writeIdle;
};

// Opens a WebSocket over inner: the stream, or why the handshake failed.
awaitable<Result<std::unique_ptr<Stream>>> openWebSocket(std::unique_ptr<Stream> inner,
                                                         WebSocketOptions options);

} // namespace clash::net
