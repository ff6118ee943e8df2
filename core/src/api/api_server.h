#pragma once

#include "api/api_session.h"
#include "config/result.h"
#include "engine/engine.h"

#include <memory>

namespace clash::api {

// The REST control interface on 127.0.0.1. A small HTTP/1.1 server: one
// coroutine per client on the pool's main context, keep-alive, chunked
// streams for /traffic and /logs. Places go first to clients that passed the
// checks (ApiLimits): idle connections of other local programs cannot lock
// the host out.
class ApiServer
{
public:
    // Must be called on the pool's main context.
    static Result<std::unique_ptr<ApiServer>>
    open(engine::Engine& engine, uint16_t port, ApiLimits limits = {}, ApiHandler handler = handle);
    ~ApiServer();

    uint16_t port() const { return m_port; }

private:
    struct State;
    explicit ApiServer(std::shared_ptr<State> state, uint16_t port);
    static net::awaitable<void> acceptLoop(std::shared_ptr<State> state);
    static net::awaitable<void> serve(std::shared_ptr<State> state, uint64_t id,
                                      std::shared_ptr<net::TcpStream> client);

    std::shared_ptr<State> m_state;
    uint16_t m_port = 0;
};

} // namespace clash::api
