#pragma once

#include "server_context.h"

#include <httplib.h>

namespace corvel::demo {

// "/api/pro_info" of discovery host `index`.
void addDiscoveryRoutes(httplib::Server& server, ServerContext& context, int index);
// "/api/pro_version_info" of version host `index`.
void addVersionRoutes(httplib::Server& server, ServerContext& context, int index);

// The discovery answer for the given switch (exposed for tests).
Json discoveryDocument(const Behaviour& behaviour, const Addresses& addresses,
                       const std::string& platform);

} // namespace corvel::demo
