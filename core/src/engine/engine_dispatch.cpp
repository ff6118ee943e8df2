#include "engine/engine.h"
#include "engine/router.h"
#include "engine/tracked_upstream.h"
#include "log/logger.h"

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

} // namespace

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
    const Route chosen =
        co_await route(*current, mode, metadataFor(request), request.destination, m_owners.get());
    if (!chosen.outbound)
        co_return R::failure("no outbound for " + target);
    outbound::Chain chain;
    auto stream = co_await chosen.outbound->dial(chosen.destination, chain);
    const std::string line = "[TCP] " + request.source.address().to_string() + ":" +
                             std::to_string(request.source.port()) + " --> " + target + " match " +
                             chosen.rule +
                             (chosen.rulePayload.empty() ? "" : "(" + chosen.rulePayload + ")") +
                             " using " + chosen.outbound->name();
    if (!stream) {
        log::warning(line + " failed: " + stream.error());
        co_return R::failure(stream.error());
    }
    log::info(line);
    auto record = recordFor(request, chosen, std::move(chain));
    co_return std::unique_ptr<inbound::Upstream>(std::make_unique<TrackedUpstream>(
        std::move(stream.value()), std::move(record), m_tracker, current));
}

} // namespace clash::engine
