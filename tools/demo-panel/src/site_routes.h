#pragma once

#include "server_context.h"

#include <httplib.h>

namespace corvel::demo {

// The web pages, subscription documents, download stand-ins and the helper
// addresses discovery candidates point at.
void addSiteRoutes(httplib::Server& server, ServerContext& context);

// "/__control": switches for tests and scripts, answered to loopback peers only.
void addControlRoutes(httplib::Server& server, ServerContext& context);

bool isLoopbackPeer(const std::string& address);

} // namespace corvel::demo
