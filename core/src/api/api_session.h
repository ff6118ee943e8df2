#pragma once

#include "api/routes.h"
#include "engine/engine.h"
#include "net/tcp_stream.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace clash::api {

// What clients may take from the control interface. A connection is
// unproven until one of its requests has passed the checks (Host, Origin,
// secret); any local program can open unproven ones, so they are cheap to
// drop: a short wait for their first request, a small share of the places,
// and the oldest of them makes room for a newcomer.
struct ApiLimits
{
    // Head and body of one request together, counted from when we start to
    // wait for it (an idle kept-alive connection closes after it too).
    std::chrono::steady_clock::duration requestDeadline = std::chrono::seconds(10);
    // How long a new connection may take to send its first request head.
    std::chrono::steady_clock::duration firstRequestDeadline = std::chrono::seconds(3);
    // Clients served at once, streams included. When every place is held by
    // a client that passed the checks, more are refused at once (503).
    size_t maxClients = 64;
    // Unproven connections held at once (at least one).
    size_t maxUnproven = 16;
};

// Answers one authorised request; the routes of routes.h by default.
using ApiHandler = std::function<net::awaitable<RouteResult>(engine::Engine&, const ApiRequest&)>;

// Serves one control client until it closes, the server stops (stopped set
// and sockets closed), a deadline passes or a stream ends. A request is
// checked before its body is read; a handler that throws is answered 500.
// allowed runs once, when the first request passes the checks.
net::awaitable<void> serveApiClient(engine::Engine& engine, std::shared_ptr<net::TcpStream> client,
                                    std::shared_ptr<std::atomic<bool>> stopped,
                                    const ApiLimits& limits, const ApiHandler& handler,
                                    std::function<void()> allowed = {});

} // namespace clash::api
