#pragma once

#include "config/profile.h"
#include "config/result.h"
#include "outbound/outbound.h"

#include <memory>

namespace clash::outbound {

// Builds the node for one "proxies" entry after checking its type-specific
// options. Each protocol registers one line in the table in factory.cpp.
// A failure gives the reason alone; the caller names the node.
Result<std::unique_ptr<Outbound>> makeOutbound(const config::ProxyConfig& proxy);

} // namespace clash::outbound
