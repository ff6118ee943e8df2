#include "engine/engine.h"
#include "engine/router.h"
#include "engine/tracked_upstream.h"
#include "log/logger.h"
#include "net/dial.h"
#include "net/tcp_stream.h"
#include "net/timeout.h"

#include <algorithm>

namespace clash::engine {
namespace {

rules::Metadata metadataFor(const inbound::ConnectRequest& request)
{
    rules::Metadata metadata;
    asio::error_code ec;
    const auto literal = asio::ip::make_address(request.destination.host, ec);
    if (ec)
        metadata.host = request.destination.host;
    else
        metadata.dstIp = literal;
    metadata.dstPort = request.destination.port;
    metadata.srcIp = request.source.address();
    metadata.srcPort = request.source.port();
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

} // namespace

// Names are resolved only for our own port numbers, which other traffic
// rarely uses; "localhost" never leaves the machine whatever it resolves to.
net::awaitable<bool> Engine::reachesSelf(const proto::TargetAddress& destination) const
{
    if (!m_own.isOwnPort(destination.port))
        co_return false;
    asio::error_code ec;
    const auto literal = asio::ip::make_address(destination.host, ec);
    if (!ec)
        co_return isThisMachine(literal);
    if (isLocalhostName(destination.host))
        co_return true;
    const auto addresses =
        co_await net::withTimeout(net::resolveHost(destination.host), std::chrono::seconds(5));
    if (!addresses || !addresses->ok())
        co_return false;
    co_return std::any_of(addresses->value().begin(), addresses->value().end(), isThisMachine);
}

// Where a dial actually arrived: a name may resolve differently now than a
// moment ago, and a node may have been set up on one of our own ports.
bool Engine::reachedSelf(net::Stream& stream) const
{
    auto* tcp = dynamic_cast<net::TcpStream*>(&stream);
    if (!tcp)
        return false;
    asio::error_code ec;
    const auto peer = tcp->socket().remote_endpoint(ec);
    return !ec && m_own.isOwn(peer.address(), peer.port());
}

net::awaitable<Result<std::unique_ptr<inbound::Upstream>>>
Engine::open(inbound::ConnectRequest request)
{
    using R = Result<std::unique_ptr<inbound::Upstream>>;
    std::shared_ptr<Runtime> current;
    config::Mode mode;
    {
        std::lock_guard lock(m_mutex);
        current = m_runtime;
        mode = m_settings.mode;
    }
    if (!current)
        co_return R::failure("no profile loaded");
    const std::string target = proto::toString(request.destination);
    const Route chosen = co_await route(*current, mode, metadataFor(request), request.destination);
    if (!chosen.outbound)
        co_return R::failure("no outbound for " + target);
    const std::string from = "[TCP] " + request.source.address().to_string() + ":" +
                             std::to_string(request.source.port()) + " --> " + target;
    if (co_await reachesSelf(chosen.destination)) {
        log::warning(from + " refused: one of this core's own ports");
        co_return R::failure(target + " is one of this core's own ports");
    }
    outbound::Chain chain;
    auto stream = co_await chosen.outbound->dial(chosen.destination, chain);
    const std::string line = from + " match " + chosen.rule +
                             (chosen.rulePayload.empty() ? "" : "(" + chosen.rulePayload + ")") +
                             " using " + chosen.outbound->name();
    if (!stream) {
        log::warning(line + " failed: " + stream.error());
        co_return R::failure(stream.error());
    }
    if (reachedSelf(*stream.value())) {
        log::warning(line + " refused: it reached one of this core's own ports");
        co_return R::failure(target + " is one of this core's own ports");
    }
    log::info(line);
    auto record = recordFor(request, chosen, std::move(chain));
    co_return std::unique_ptr<inbound::Upstream>(std::make_unique<TrackedUpstream>(
        std::move(stream.value()), std::move(record), m_tracker, current));
}

} // namespace clash::engine
