#pragma once

#include "config/profile.h"
#include "engine/runtime.h"
#include "outbound/outbound.h"
#include "process/owner_lookup.h"

#include <string>

namespace clash::engine {

struct Route
{
    outbound::Outbound* outbound = nullptr;
    std::string rule;        // rule type as /connections reports it, e.g. "DomainSuffix", "Match"
    std::string rulePayload; // the rule line as written
    // The address actually dialled: a name answered by "hosts" becomes its address.
    proto::TargetAddress destination;
};

// Picks the outbound for a connection: by mode, then by the first matching
// rule, resolving the name (hosts first, then DNS) only when an IP rule asks,
// and finding the program behind it through `owners` only when a process
// rule asks (no lookup: process rules do not match).
net::awaitable<Route> route(const Runtime& runtime, config::Mode mode, rules::Metadata metadata,
                            proto::TargetAddress destination,
                            process::OwnerLookup* owners = nullptr);

} // namespace clash::engine
