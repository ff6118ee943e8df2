#pragma once

#include "api/routes.h"

namespace clash::api {

// GET    /providers/proxies                    every provider with its nodes
// GET    /providers/proxies/{name}             one provider
// PUT    /providers/proxies/{name}             download (or re-read) it now
// GET    /providers/proxies/{name}/healthcheck test its nodes now
net::awaitable<RouteResult> providerRoutes(engine::Engine& engine, const ApiRequest& request);

} // namespace clash::api
