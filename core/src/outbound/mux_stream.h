#pragma once

#include "net/read_window.h"
#include "net/stream.h"
#include "proto/target_address.h"

#include <memory>

namespace clash::outbound {

// One Mux.Cool session (proto/mux_cool.h) over its own connection: what the
// v2ray-plugin server reads when the client multiplexes. The first write
// opens the session, later ones keep it, a half-close ends it; reads take
// this session's data out of the server's frames.
class MuxStream final : public net::Stream
{
public:
    explicit MuxStream(std::unique_ptr<net::Stream> inner, proto::TargetAddress target = {});

    net::awaitable<net::IoResult> readSome(asio::mutable_buffer buffer) override;
    net::awaitable<net::IoResult> write(asio::const_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void shutdownWrite() override;
    void close() override { m_inner->close(); }
    net::Executor executor() override { return m_inner->executor(); }

    static constexpr uint16_t kSession = 1;
    static constexpr size_t kMaxData = 16 * 1024;

private:
    std::shared_ptr<net::Stream> m_inner; // shared with the detached End frame
    proto::TargetAddress m_target;
    bool m_opened = false;
    bool m_ended = false;
    bool m_peerEnded = false;
    net::ReadWindow m_in;
    size_t m_dataLeft = 0; // of the frame being read
    bool m_dataOurs = false;
};

} // namespace clash::outbound
