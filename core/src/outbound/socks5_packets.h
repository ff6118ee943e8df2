#pragma once

#include "net/packet_conn.h"
#include "net/stream.h"
#include "net/udp_socket.h"

#include <memory>

namespace clash::outbound {

// Datagrams through a SOCKS5 server's UDP relay, each behind the RFC 1928
// UDP header. The relay lives as long as its control connection: when the
// server closes that, the flow ends.
class Socks5Packets final : public net::PacketConn
{
public:
    Socks5Packets(std::unique_ptr<net::Stream> control, net::UdpSocket relay);
    ~Socks5Packets() override;

    net::awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                          asio::const_buffer payload) override;
    std::optional<asio::error_code> sendNow(const proto::TargetAddress& destination,
                                            asio::const_buffer payload) override;
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override;
    std::optional<net::PacketRead> receiveNow(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void close() override;
    net::Executor executor() override { return m_state->relay.executor(); }

private:
    // The datagram a receive brought, unwrapped; message_size for one that
    // is not a whole datagram from the server (dropped, the flow stays).
    net::PacketRead unwrap(net::IoResult received, asio::mutable_buffer buffer) const;

    struct State
    {
        std::unique_ptr<net::Stream> control;
        net::UdpSocket relay;
        bool closed = false;
        void close();
    };
    static net::awaitable<void> watchControl(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state; // shared with the control watcher
};

} // namespace clash::outbound
