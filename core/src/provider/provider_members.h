#pragma once

#include "config/profile.h"
#include "provider/proxy_provider.h"

namespace clash::provider {

// Turns a profile that uses providers into one the runtime builds as is:
// every provider's nodes join "proxies" (tagged with their provider), and
// each group with "use" or "include-all*" gets, after its own "proxies", the
// nodes its "filter"/"exclude-filter" accept. Problems go to the profile's
// report: a node whose name is taken, a provider that does not exist, a
// filter that does not compile (that group then takes no such nodes).
void addProviderNodes(config::Profile& profile, const Providers& providers);

} // namespace clash::provider
