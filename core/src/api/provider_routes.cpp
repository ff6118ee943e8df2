/*
 * Maps the requests below /providers/proxies to the engine's provider calls, with 404 for whatever
 * matches no route.
 */
#include "api/provider_routes.h"

namespace clash::api {

net::awaitable<RouteResult> providerRoutes(engine::Engine& engine, const ApiRequest& request)
{
    const auto& s = request.segments;
    const std::string& method = request.method;
    if (s.size() < 2 || s[1] != "proxies")
        co_return RouteResult{message(404, "resource not found")};
    if (s.size() == 2 && method == "GET")
        co_return RouteResult{{200, engine.proxyProviders().dump()}};
    // An unknown provider is 404 for every method, which also lets the GET below dereference its
    // lookup.
    if (s.size() < 3 || !engine.proxyProvider(s[2]))
        co_return RouteResult{message(404, "resource not found")};
    const std::string& name = s[2];
    if (s.size() == 3 && method == "GET")
        co_return RouteResult{{200, engine.proxyProvider(name)->dump()}};
    Status done = Status::failure("");
    if (s.size() == 3 && method == "PUT")
        done = co_await engine.updateProvider(name);
    else if (s.size() == 4 && s[3] == "healthcheck" && method == "GET")
        done = co_await engine.healthCheckProvider(name);
    else
        co_return RouteResult{message(404, "resource not found")};
    // Success has nothing to return, hence 204; a failed update or health check becomes 503 with
    // the engine's error text.
    co_return done ? RouteResult{{204, ""}} : RouteResult{message(503, done.error())};
}

} // namespace clash::api
