#pragma once

#include "config/result.h"
#include "net/packet_conn.h"
#include "net/stream.h"
#include "proto/target_address.h"
#include "relay/traffic.h"

#include <memory>
#include <string>

namespace clash::inbound {

// What an inbound knows about a client's request.
struct ConnectRequest
{
    proto::TargetAddress destination;
    net::tcp::endpoint source;
    std::string inboundType;  // "HTTP", "HTTPS", "SOCKS4", "SOCKS5", as /connections reports it
    uint16_t inboundPort = 0; // the listener's port the client connected to
};

// The far end of an accepted connection, tracked by the engine until it is
// destroyed.
class Upstream
{
public:
    virtual ~Upstream() = default;
    virtual net::Stream& stream() = 0;
    virtual relay::ByteCounters& counters() = 0;
    // Lets the engine close the client side too (DELETE /connections).
    virtual void attachClient(net::Stream& client) = 0;
};

// The far end of one UDP flow (one client, one destination), tracked by the
// engine until it is destroyed.
class PacketUpstream
{
public:
    virtual ~PacketUpstream() = default;
    virtual net::PacketConn& packets() = 0;
    virtual relay::ByteCounters& counters() = 0;
};

// Routes a request (rules, groups) and opens its upstream.
class Dispatcher
{
public:
    virtual ~Dispatcher() = default;
    virtual net::awaitable<Result<std::unique_ptr<Upstream>>> open(ConnectRequest request) = 0;
    // The same for UDP: the rules see network udp, and the flow leaves
    // through the chosen outbound's openUdp. Runs on the caller's executor,
    // where the flow then lives. Every inbound that carries UDP (SOCKS5
    // UDP ASSOCIATE, TUN) opens its flows here, usually through a UdpNat.
    virtual net::awaitable<Result<std::unique_ptr<PacketUpstream>>>
    openUdp(ConnectRequest request) = 0;
};

} // namespace clash::inbound
