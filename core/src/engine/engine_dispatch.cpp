/*
 * Takes a request from a listener to an outbound, over TCP or UDP. Both ways first choose a route,
 * then refuse a destination that is one of the core's own ports, then dial through the chosen
 * outbound and return the result wrapped together with a connection record. The runtime picked at
 * the beginning is handed to the wrapper, so a reload in the meantime does not take the nodes away
 * from the connection.
 */
#include "engine/engine.h"
#include "engine/renamed_packets.h"
#include "engine/router.h"
#include "engine/tracked_upstream.h"
#include "log/logger.h"
#include "net/dial.h"
#include "net/tcp_stream.h"
#include "net/timeout.h"

#include <algorithm>

namespace clash::engine {
namespace {

rules::Metadata metadataFor(const inbound::ConnectRequest& request, rules::Network network)
{
    rules::Metadata metadata;
    metadata.network = network;
    asio::error_code ec;
    const auto literal = asio::ip::make_address(request.destination.host, ec);
    if (ec)
        metadata.host = request.destination.host;
    else
        metadata.dstIp = literal;
    metadata.dstPort = request.destination.port;
    metadata.srcIp = request.source.address();
    metadata.srcPort = request.source.port();
    metadata.inPort = request.inboundPort;
    return metadata;
}

// Called once the route is known and any fake-ip destination has been turned back, so the record
// shows the name. The chain is taken by value because it is reversed here: Proxy, node-a becomes
// node-a, Proxy.
std::shared_ptr<ConnectionRecord> recordFor(const inbound::ConnectRequest& request,
                                            const Route& route, outbound::Chain chain)
{
    auto record = std::make_shared<ConnectionRecord>();
    record->id = newConnectionId();
    record->type = request.inboundType;
    record->sourceIp = request.source.address().to_string();
    record->sourcePort = request.source.port();
    record->host = request.destination.host;
    record->destinationPort = request.destination.port;
    std::reverse(chain.begin(), chain.end()); // the node first, as dashboards show it
    record->chains = std::move(chain);
    record->rule = route.rule;
    record->rulePayload = route.rulePayload;
    return record;
}

// "[TCP] 127.0.0.1:50000 --> example.com:443 match DomainSuffix(example.com) using Proxy"
std::string logLine(std::string_view network, const inbound::ConnectRequest& request,
                    const Route& route)
{
    // A rule with an empty payload is written without parentheses, as in "match Match using
    // Proxy".
    return "[" + std::string(network) + "] " + request.source.address().to_string() + ":" +
           std::to_string(request.source.port()) + " --> " + proto::toString(request.destination) +
           " match " + route.rule +
           (route.rulePayload.empty() ? "" : "(" + route.rulePayload + ")") + " using " +
           route.outbound->name();
}

// Logs a destination that is one of our own ports; the reason for the caller.
std::string refuseSelf(std::string_view network, const inbound::ConnectRequest& request,
                       const std::string& target)
{
    log::warning("[" + std::string(network) + "] " + request.source.address().to_string() + ":" +
                 std::to_string(request.source.port()) + " --> " + target +
                 " refused: one of this core's own ports");
    return target + " is one of this core's own ports";
}

} // namespace

// Names are resolved only for our own port numbers, which other traffic
// rarely uses; "localhost" never leaves the machine whatever it resolves to.
net::awaitable<bool> Engine::reachesSelf(const proto::TargetAddress& destination,
                                         rules::Network network) const
{
    const bool own = network == rules::Network::Udp ? m_own.isOwnUdpPort(destination.port)
                                                    : m_own.isOwnPort(destination.port);
    if (!own)
        co_return false;
    asio::error_code ec;
    const auto literal = asio::ip::make_address(destination.host, ec);
    // A literal address is decided at once, without a lookup.
    if (!ec)
        co_return isThisMachine(literal);
    if (isLocalhostName(destination.host))
        co_return true;
    const auto addresses =
        co_await net::withTimeout(net::resolveHost(destination.host), std::chrono::seconds(5));
    // A lookup that fails or takes longer than five seconds counts as not reaching us, so the dial
    // goes ahead; for TCP, reachedSelf then looks at the actual peer.
    if (!addresses || !addresses->ok())
        co_return false;
    co_return std::any_of(addresses->value().begin(), addresses->value().end(), isThisMachine);
}

// Where a dial actually arrived: a name may resolve differently now than a
// moment ago, and a node may have been set up on one of our own ports.
bool Engine::reachedSelf(net::Stream& stream) const
{
    // The peer is read from a TcpStream's socket; a stream of another type counts as not our own.
    auto* tcp = dynamic_cast<net::TcpStream*>(&stream);
    if (!tcp)
        return false;
    asio::error_code ec;
    const auto peer = tcp->socket().remote_endpoint(ec);
    // If the peer address cannot be read, for example because the other side has already gone, ec
    // is set and the answer is false.
    return !ec && m_own.isOwn(peer.address(), peer.port());
}

net::awaitable<Result<Engine::Routed>> Engine::routeRequest(inbound::ConnectRequest& request,
                                                            rules::Network network)
{
    using R = Result<Routed>;
    std::shared_ptr<Runtime> current;
    config::Mode mode;
    {
        std::lock_guard lock(m_mutex);
        // Runtime and mode are read under one lock, so they match each other. The copied pointer
        // keeps this runtime alive across the co_await below even if apply replaces m_runtime, and
        // the lock is gone before the coroutine can suspend.
        current = m_runtime;
        mode = m_settings.mode;
    }
    if (!current)
        co_return R::failure("no profile loaded");
    rules::Metadata metadata = metadataFor(request, network);
    // Must come before routing: it may replace a fake-ip address in request by its name, and the
    // rules, the log line and the record all need the name.
    if (!mapFakeAddress(request, metadata))
        co_return R::failure("no name behind the fake-ip address " + request.destination.host);
    Route chosen =
        co_await route(*current, mode, std::move(metadata), request.destination, m_owners.get());
    if (!chosen.outbound)
        co_return R::failure("no outbound for " + proto::toString(request.destination));
    // The chosen outbound belongs to this runtime, so the two travel together. Moving the pointer
    // leaves the runtime where it is, and the route stays valid.
    co_return Routed{std::move(current), std::move(chosen)};
}

net::awaitable<Result<std::unique_ptr<inbound::Upstream>>>
Engine::open(inbound::ConnectRequest request)
{
    using R = Result<std::unique_ptr<inbound::Upstream>>;
    auto routed = co_await routeRequest(request, rules::Network::Tcp);
    if (!routed)
        co_return R::failure(routed.error());
    // Refers into routed, which lives in the coroutine frame and so stays valid over the waits
    // that follow. The dial uses the route's destination, not the one in request.
    const Route& chosen = routed->route;
    const std::string target = proto::toString(chosen.destination);
    if (co_await reachesSelf(chosen.destination, rules::Network::Tcp))
        co_return R::failure(refuseSelf("TCP", request, target));
    outbound::Chain chain;
    auto stream = co_await chosen.outbound->dial(chosen.destination, chain);
    const std::string line = logLine("TCP", request, chosen);
    if (!stream) {
        log::warning(line + " failed: " + stream.error());
        co_return R::failure(stream.error());
    }
    // Checked before the record is made, so a connection that loops back to the core gets none.
    if (reachedSelf(*stream.value())) {
        log::warning(line + " refused: it reached one of this core's own ports");
        co_return R::failure(target + " is one of this core's own ports");
    }
    log::info(line);
    auto record = recordFor(request, chosen, std::move(chain));
    // The runtime is copied into the wrapper, so the nodes stay alive for as long as the
    // connection does, even when a reload has replaced the profile.
    co_return std::unique_ptr<inbound::Upstream>(std::make_unique<TrackedUpstream>(
        std::move(stream.value()), std::move(record), m_tracker, routed->runtime));
}

net::awaitable<Result<std::unique_ptr<inbound::PacketUpstream>>>
Engine::openUdp(inbound::ConnectRequest request)
{
    using R = Result<std::unique_ptr<inbound::PacketUpstream>>;
    // Kept from before routing, because routeRequest may rewrite request.destination; the
    // comparison further down needs the original.
    const proto::TargetAddress asked = request.destination;
    auto routed = co_await routeRequest(request, rules::Network::Udp);
    if (!routed)
        co_return R::failure(routed.error());
    const Route& chosen = routed->route;
    if (co_await reachesSelf(chosen.destination, rules::Network::Udp))
        co_return R::failure(refuseSelf("UDP", request, proto::toString(chosen.destination)));
    outbound::Chain chain;
    auto packets = co_await chosen.outbound->openUdp(chosen.destination, chain);
    const std::string line = logLine("UDP", request, chosen);
    if (!packets) {
        log::warning(line + " failed: " + packets.error());
        co_return R::failure(packets.error());
    }
    log::info(line);
    auto record = recordFor(request, chosen, std::move(chain));
    // Records start out as "tcp", so a UDP flow has to set this itself.
    record->network = "udp";
    if (request.destination != asked) // a fake-ip address, now its name
        packets.value() =
            std::make_unique<RenamedPackets>(std::move(packets.value()), chosen.destination);
    co_return std::unique_ptr<inbound::PacketUpstream>(std::make_unique<TrackedPacketUpstream>(
        std::move(packets.value()), std::move(record), m_tracker, routed->runtime));
}

} // namespace clash::engine
