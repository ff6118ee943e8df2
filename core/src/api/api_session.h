#pragma once

#include "api/routes.h"
#include "engine/engine.h"
#include "net/tcp_stream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace clash::api {

// What one client may take from the control interface.
struct ApiLimits
{
    // Head and body of one request together, counted from when we start to
    // wait for it (an idle kept-alive connection closes after it too).
    std::chrono::steady_clock::duration requestDeadline = std::chrono::seconds(10);
    // Clients served at once, streams included; more are refused at once.
    size_t maxClients = 64;
};

// Answers one authorised request; the routes of routes.h by default.
using ApiHandler = std::function<net::awaitable<RouteResult>(engine::Engine&, const ApiRequest&)>;

// Serves one control client until it closes, the server stops (stopped set
// and sockets closed), a deadline passes or a stream ends. A request is
// checked before its body is read; a handler that throws is answered 500.
net::awaitable<void> serveApiClient(engine::Engine& engine, std::shared_ptr<net::TcpStream> client,
                                    std::shared_ptr<std::atomic<bool>> stopped,
                                    const ApiLimits& limits, const ApiHandler& handler);

} // namespace clash::api
