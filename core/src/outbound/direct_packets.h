/*
 * Offers two packet connections behind one interface. One owns a socket and hands its calls on to
 * it; the other has no socket and needs only a timer and a flag, which turn close into the event
 * its readers wait for.
 */
#pragma once

#include "net/packet_conn.h"
#include "net/udp_socket.h"

namespace clash::outbound {

// DIRECT's UDP: a socket connected to the destination, so only its answers
// come back.
class DirectPackets final : public net::PacketConn
{
public:
    // The socket must already be connected: sends name no address, and reads take theirs from its
    // peer.
    explicit DirectPackets(net::UdpSocket socket) : m_socket(std::move(socket)) {}

    net::awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                          asio::const_buffer payload) override;
    std::optional<asio::error_code> sendNow(const proto::TargetAddress&,
                                            asio::const_buffer payload) override
    {
        return m_socket.sendNow(payload);
    }
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override;
    std::optional<net::PacketRead> receiveNow(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override { return m_socket.waitReadable(); }
    void close() override { m_socket.close(); }
    net::Executor executor() override { return m_socket.executor(); }

private:
    // Adds the peer's address to a socket result, failed reads included, so callers must look at
    // the error first.
    net::PacketRead fromPeer(net::IoResult result) const;

    net::UdpSocket m_socket;
};

// REJECT's UDP: datagrams vanish and nothing ever answers.
class DroppedPackets final : public net::PacketConn
{
public:
    explicit DroppedPackets(net::Executor executor);

    net::awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                          asio::const_buffer payload) override;
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override;
    net::awaitable<asio::error_code> waitReadable() override;
    void close() override;
    net::Executor executor() override { return m_closed.get_executor(); }

private:
    // It also supplies the executor, as there is no socket to ask.
    asio::steady_timer m_closed; // waits until close
    // Once set it stays set, and sends report operation_aborted from then on.
    bool m_isClosed = false;
};

} // namespace clash::outbound
