#pragma once

#include "net/packet_conn.h"

#include <memory>

namespace clash::engine {

// A UDP flow whose destination was a fake-ip address: the inbound keeps
// sending to the fake address, and the datagrams leave addressed to the
// name behind it (a node would otherwise be asked for an address that
// exists only on this machine). One flow, one destination.
class RenamedPackets final : public net::PacketConn
{
public:
    RenamedPackets(std::unique_ptr<net::PacketConn> inner, proto::TargetAddress destination)
        : m_inner(std::move(inner)), m_destination(std::move(destination))
    {}

    net::awaitable<asio::error_code> send(const proto::TargetAddress&,
                                          asio::const_buffer payload) override
    {
        return m_inner->send(m_destination, payload);
    }
    std::optional<asio::error_code> sendNow(const proto::TargetAddress&,
                                            asio::const_buffer payload) override
    {
        return m_inner->sendNow(m_destination, payload);
    }
    net::awaitable<net::PacketRead> receive(asio::mutable_buffer buffer) override
    {
        return m_inner->receive(buffer);
    }
    net::awaitable<asio::error_code> waitReadable() override { return m_inner->waitReadable(); }
    std::optional<net::PacketRead> receiveNow(asio::mutable_buffer buffer) override
    {
        return m_inner->receiveNow(buffer);
    }
    void close() override { m_inner->close(); }
    net::Executor executor() override { return m_inner->executor(); }

private:
    std::unique_ptr<net::PacketConn> m_inner;
    proto::TargetAddress m_destination;
};

} // namespace clash::engine
