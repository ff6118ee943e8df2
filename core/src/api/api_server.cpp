#include "api/api_server.h"

#include "api/api_session.h"
#include "log/logger.h"

#include <mutex>
#include <set>

namespace clash::api {

struct ApiServer::State
{
    State(engine::Engine& e) : engine(e), acceptor(e.pool().main()) {}
    engine::Engine& engine;
    net::tcp::acceptor acceptor;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
    std::set<std::shared_ptr<net::TcpStream>> clients; // main context only
};

Result<std::unique_ptr<ApiServer>> ApiServer::open(engine::Engine& engine, uint16_t port)
{
    using R = Result<std::unique_ptr<ApiServer>>;
    auto state = std::make_shared<State>(engine);
    const net::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    asio::error_code ec;
    state->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        state->acceptor.set_option(net::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        state->acceptor.bind(endpoint, ec);
    if (!ec)
        state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return R::failure("control interface cannot listen on 127.0.0.1:" + std::to_string(port) +
                          ": " + ec.message());
    const uint16_t bound = state->acceptor.local_endpoint(ec).port();
    asio::co_spawn(engine.pool().main(), acceptLoop(state), asio::detached);
    log::info("control interface on 127.0.0.1:" + std::to_string(bound));
    return std::unique_ptr<ApiServer>(new ApiServer(std::move(state), bound));
}

ApiServer::ApiServer(std::shared_ptr<State> state, uint16_t port)
    : m_state(std::move(state)), m_port(port)
{}

ApiServer::~ApiServer()
{
    m_state->stopped->store(true);
    asio::error_code ignored;
    m_state->acceptor.close(ignored);
    for (const auto& client : m_state->clients)
        client->close();
}

net::awaitable<void> ApiServer::acceptLoop(std::shared_ptr<State> state)
{
    while (!state->stopped->load()) {
        auto [ec, socket] = co_await state->acceptor.async_accept(net::kNoThrow);
        if (ec == asio::error::operation_aborted || state->stopped->load())
            break;
        if (ec)
            continue;
        auto client = std::make_shared<net::TcpStream>(std::move(socket));
        state->clients.insert(client);
        asio::co_spawn(
            state->acceptor.get_executor(),
            [](std::shared_ptr<State> s,
               std::shared_ptr<net::TcpStream> c) -> net::awaitable<void> {
                co_await serveApiClient(s->engine, c, s->stopped);
                s->clients.erase(c);
            }(state, client),
            asio::detached);
    }
}

} // namespace clash::api
