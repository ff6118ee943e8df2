#pragma once

#include "net/asio_types.h"
#include "proto/target_address.h"

#include <optional>

namespace clash::net {

using asio::ip::udp;

// The largest datagram any path carries: the IPv4 UDP payload limit.
inline constexpr size_t kMaxDatagram = 65507;

// One datagram read: its size, or why there is none, and the address it
// came from as the far end reports it (an IP literal for most paths).
struct PacketRead
{
    asio::error_code error;
    size_t size = 0;
    proto::TargetAddress source;
};

// The UDP counterpart of Stream: a flow of whole datagrams through an
// outbound (a plain socket, or a tunnel through a node). send and receive
// may each be in progress once at the same time, on the conn's executor.
//
// Protocols that address every datagram (SOCKS5, Shadowsocks, trojan)
// send to any destination; those bound to one destination when opened
// (VMess, VLESS, DIRECT's connected socket) send there whatever is passed.
class PacketConn
{
public:
    virtual ~PacketConn() = default;

    // Sends one whole datagram; one too large for the path fails with
    // message_size and leaves the flow usable.
    virtual awaitable<asio::error_code> send(const proto::TargetAddress& destination,
                                             asio::const_buffer payload) = 0;
    // Sends at once when the conn can without waiting: the result, or
    // nullopt when it would have to wait (or cannot tell), and send is used.
    virtual std::optional<asio::error_code> sendNow(const proto::TargetAddress&, asio::const_buffer)
    {
        return std::nullopt;
    }
    // Receives the next whole datagram; one larger than buffer fails with
    // message_size. Any other error ends the flow.
    virtual awaitable<PacketRead> receive(asio::mutable_buffer buffer) = 0;
    // Completes when receive would find data, so that idle readers hold
    // no buffer. Conns that cannot tell complete at once.
    virtual awaitable<asio::error_code> waitReadable() { co_return asio::error_code(); }
    // Receives what is there without waiting; would_block when nothing is.
    // Conns that cannot tell answer nullopt and are read with receive.
    virtual std::optional<PacketRead> receiveNow(asio::mutable_buffer) { return std::nullopt; }
    // Ends the flow from any point of the conn's executor: pending and
    // later operations fail.
    virtual void close() = 0;
    virtual Executor executor() = 0;
};

} // namespace clash::net
