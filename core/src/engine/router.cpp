/*
 * Turns one connection into a Route by choosing an outbound and settling the address to dial. The
 * mode may fix the choice outright; otherwise the rule engine is asked, and its requests for an IP
 * or an owning program are answered by filling in the metadata and asking again. The hosts table
 * serves both sides: it feeds IP rules while deciding and rewrites the destination at the end.
 */
#include "engine/router.h"

#include "net/dial.h"
#include "net/timeout.h"

namespace clash::engine {
namespace {

// Leaves either dstIp set or, on a timeout, an error or an empty answer, resolveFailed set, so the
// next decision always has an outcome to work with.
net::awaitable<void> resolveInto(const Runtime& runtime, rules::Metadata& metadata)
{
    std::string name = metadata.host;
    if (auto mapped = runtime.hosts().lookup(metadata.host)) {
        if (mapped->address) {
            metadata.dstIp = *mapped->address;
            co_return;
        }
        name = mapped->alias; // resolved in the entry's place
    }
    auto addresses = co_await net::withTimeout(net::resolveHost(name), std::chrono::seconds(5));
    if (addresses && addresses->ok() && !addresses->value().empty())
        metadata.dstIp = addresses->value().front();
    else
        metadata.resolveFailed = true;
}

void findOwner(process::OwnerLookup* owners, rules::Metadata& metadata)
{
    // Set before the early return, so that a lookup which cannot be made or finds nothing still
    // counts as done.
    metadata.processLookedUp = true;
    if (!owners || !metadata.srcIp)
        return;
    if (auto owner =
            owners->find(metadata.network, *metadata.srcIp, metadata.srcPort, metadata.inPort)) {
        metadata.processName = std::move(owner->name);
        metadata.processPath = std::move(owner->path);
    }
}

Route named(const Runtime& runtime, std::string_view name, std::string rule, std::string payload)
{
    Route route;
    // The result is null when the rule names a node or group that building left out, so callers
    // must check outbound before dialling.
    route.outbound = runtime.proxies().find(name);
    route.rule = std::move(rule);
    route.rulePayload = std::move(payload);
    return route;
}

} // namespace

net::awaitable<Route> route(const Runtime& runtime, config::Mode mode, rules::Metadata metadata,
                            proto::TargetAddress destination, process::OwnerLookup* owners)
{
    Route result;
    if (mode == config::Mode::Direct) {
        result = named(runtime, "DIRECT", "Direct", "");
    } else if (mode == config::Mode::Global) {
        result = named(runtime, "GLOBAL", "Global", "");
    } else {
        using Kind = rules::Decision::Kind;
        auto decision = runtime.rules().decide(metadata);
        // Each lookup is asked for once at most: it sets what the next decision needs.
        for (int pass = 0; pass < 2; ++pass) {
            if (decision.kind == Kind::NeedsProcess)
                findOwner(owners, metadata);
            else if (decision.kind == Kind::NeedsResolve)
                co_await resolveInto(runtime, metadata);
            else
                break;
            // With a process rule ahead of an IP rule this runs twice: NeedsProcess, then
            // NeedsResolve, then the final decision.
            decision = runtime.rules().decide(metadata);
        }
        if (decision.kind == rules::Decision::Kind::Matched)
            result = named(runtime, decision.target, "Rule", std::string(decision.ruleText));
        else
            result = named(runtime, "DIRECT", "Match", "");
    }
    // A name the profile answers itself is dialled by its address, or by the
    // name it stands for.
    if (auto mapped = runtime.hosts().lookup(destination.host))
        destination.host = mapped->address ? mapped->address->to_string() : mapped->alias;
    result.destination = std::move(destination);
    co_return result;
}

} // namespace clash::engine
