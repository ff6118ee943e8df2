#pragma once

#include "net/packet_conn.h"
#include "net/udp_socket.h"
#include "proto/shadowsocks_udp.h"

namespace clash::outbound {

// Datagrams to a Shadowsocks server's UDP relay, each sealed on its own
// with the address it goes to (proto/shadowsocks_udp.h).
class ShadowsocksPackets final : public net::PacketConn
{
public:
    ShadowsocksPackets(net::UdpSocket socket, proto::shadowsocks::PacketCodec codec)
        : m_socket(std::move(socket)), m_codec(std::move(codec))
    {}

    net::awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                          asio::const_buffer payload) override;
    std::optional<asio::error_code> sendNow(const proto::TargetAddress& destination,
                                            asio::const_buffer payload) override;
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override;
    std::optional<net::PacketRead> receiveNow(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override { return m_socket.waitReadable(); }
    void close() override { m_socket.close(); }
    net::Executor executor() override { return m_socket.executor(); }

private:
    std::optional<size_t> seal(const proto::TargetAddress& destination, asio::const_buffer payload,
                               std::byte* out) const;
    // The datagram a receive brought, unwrapped; message_size for one that
    // is not a whole datagram from the server (dropped, the flow stays).
    net::PacketRead unwrap(net::IoResult received, asio::mutable_buffer buffer) const;

    net::UdpSocket m_socket;
    proto::shadowsocks::PacketCodec m_codec;
};

} // namespace clash::outbound
