#include "engine/engine.h"
#include "engine/renamed_packets.h"
#include "engine/router.h"
#include "engine/tracked_upstream.h"
#include "log/logger.h"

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
    return "[" + std::string(network) + "] " + request.source.address().to_string() + ":" +
           std::to_string(request.source.port()) + " --> " + proto::toString(request.destination) +
           " match " + route.rule +
           (route.rulePayload.empty() ? "" : "(" + route.rulePayload + ")") + " using " +
           route.outbound->name();
}

} // namespace

net::awaitable<Result<Engine::Routed>> Engine::routeRequest(inbound::ConnectRequest& request,
                                                            rules::Network network)
{
    using R = Result<Routed>;
    std::shared_ptr<Runtime> current;
    config::Mode mode;
    {
        std::lock_guard lock(m_mutex);
        current = m_runtime;
        mode = m_settings.mode;
    }
    if (!current)
        co_return R::failure("no profile loaded");
    rules::Metadata metadata = metadataFor(request, network);
    if (!mapFakeAddress(request, metadata))
        co_return R::failure("no name behind the fake-ip address " + request.destination.host);
    Route chosen =
        co_await route(*current, mode, std::move(metadata), request.destination, m_owners.get());
    if (!chosen.outbound)
        co_return R::failure("no outbound for " + proto::toString(request.destination));
    co_return Routed{std::move(current), std::move(chosen)};
}

net::awaitable<Result<std::unique_ptr<inbound::Upstream>>>
Engine::open(inbound::ConnectRequest request)
{
    using R = Result<std::unique_ptr<inbound::Upstream>>;
    auto routed = co_await routeRequest(request, rules::Network::Tcp);
    if (!routed)
        co_return R::failure(routed.error());
    const Route& chosen = routed->route;
    outbound::Chain chain;
    auto stream = co_await chosen.outbound->dial(chosen.destination, chain);
    const std::string line = logLine("TCP", request, chosen);
    if (!stream) {
        log::warning(line + " failed: " + stream.error());
        co_return R::failure(stream.error());
    }
    log::info(line);
    auto record = recordFor(request, chosen, std::move(chain));
    co_return std::unique_ptr<inbound::Upstream>(std::make_unique<TrackedUpstream>(
        std::move(stream.value()), std::move(record), m_tracker, routed->runtime));
}

net::awaitable<Result<std::unique_ptr<inbound::PacketUpstream>>>
Engine::openUdp(inbound::ConnectRequest request)
{
    using R = Result<std::unique_ptr<inbound::PacketUpstream>>;
    const proto::TargetAddress asked = request.destination;
    auto routed = co_await routeRequest(request, rules::Network::Udp);
    if (!routed)
        co_return R::failure(routed.error());
    const Route& chosen = routed->route;
    outbound::Chain chain;
    auto packets = co_await chosen.outbound->openUdp(chosen.destination, chain);
    const std::string line = logLine("UDP", request, chosen);
    if (!packets) {
        log::warning(line + " failed: " + packets.error());
        co_return R::failure(packets.error());
    }
    log::info(line);
    auto record = recordFor(request, chosen, std::move(chain));
    record->network = "udp";
    if (request.destination != asked) // a fake-ip address, now its name
        packets.value() =
            std::make_unique<RenamedPackets>(std::move(packets.value()), chosen.destination);
    co_return std::unique_ptr<inbound::PacketUpstream>(std::make_unique<TrackedPacketUpstream>(
        std::move(packets.value()), std::move(record), m_tracker, routed->runtime));
}

} // namespace clash::engine
