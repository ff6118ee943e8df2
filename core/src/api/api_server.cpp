#include "api/api_server.h"

#include "api/api_session.h"
#include "log/logger.h"
#include "net/close_on_exec.h"
#include "net/timeout.h"

#include <algorithm>
#include <map>

namespace clash::api {

namespace {

// Answers a client over the limit and holds no session for it. Reading what
// it sent until it closes (a second at most) lets it see the answer rather
// than a reset.
net::awaitable<void> refuseBusy(net::tcp::socket socket)
{
    // Content-Length is the byte count of the JSON text, 42 here; the two must change together.
    static constexpr std::string_view kBusy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: 42\r\nConnection: close\r\n\r\n"
        "{\"message\":\"too many control connections\"}";
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(kBusy), net::kNoThrow);
    asio::error_code ignored;
    // Ends our sending side only: the client sees that the answer is complete while we can still
    // read what it sends.
    socket.shutdown(net::tcp::socket::shutdown_send, ignored);
    auto drain = [](net::tcp::socket& s) -> net::awaitable<bool> {
        std::array<char, 512> discard;
        for (;;)
            if (auto [error, got] =
                    co_await s.async_read_some(asio::buffer(discard), net::kNoThrow);
                error)
                co_return true;
    };
    if (!ec)
        co_await net::withTimeout(drain(socket), std::chrono::seconds(1));
}

} // namespace

struct ApiServer::State
{
    State(engine::Engine& e, ApiLimits l, ApiHandler h)
        : engine(e), acceptor(e.pool().main()), limits(l), handler(std::move(h))
    {}
    engine::Engine& engine;
    net::tcp::acceptor acceptor;
    const ApiLimits limits;
    const ApiHandler handler;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

    // Main context only. Keyed by arrival, so the oldest comes first.
    struct Client
    {
        std::shared_ptr<net::TcpStream> stream;
        // Set once a request has passed the checks; makeRoom never drops such a client.
        bool proven = false;
    };
    std::map<uint64_t, Client> clients;
    // Ids only grow, so map order is arrival order, and an evicted session that erases its id late
    // cannot hit a newer client.
    uint64_t nextId = 0;

    // Drops the oldest unproven clients while they are over their share or
    // every place is taken; false when the newcomer still finds no place.
    bool makeRoom()
    {
        const auto unproven = [this] {
            return std::count_if(clients.begin(), clients.end(),
                                 [](const auto& entry) { return !entry.second.proven; });
        };
        // With limits of 64 and 16, a newcomer that finds 16 unproven clients costs the oldest one
        // its place: 15 stay and the newcomer is the 16th. With 64 proven clients there is nobody
        // to drop, so the loop breaks and the newcomer is refused.
        while (clients.size() >= limits.maxClients ||
               static_cast<size_t>(unproven()) >= std::max<size_t>(limits.maxUnproven, 1)) {
            const auto oldest = std::find_if(clients.begin(), clients.end(), [](const auto& entry) {
                return !entry.second.proven;
            });
            if (oldest == clients.end())
                break;
            oldest->second.stream->close(); // its session ends and finds its entry gone
            clients.erase(oldest);
        }
        return clients.size() < limits.maxClients;
    }
};

Result<std::unique_ptr<ApiServer>> ApiServer::open(engine::Engine& engine, uint16_t port,
                                                   ApiLimits limits, ApiHandler handler)
{
    using R = Result<std::unique_ptr<ApiServer>>;
    auto state = std::make_shared<State>(engine, limits, std::move(handler));
    const net::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    asio::error_code ec;
    state->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        net::closeOnExec(state->acceptor.native_handle());
    // Has to be set before bind, since it decides whether bind accepts an address still tied up by
    // old connections.
    if (!ec)
        state->acceptor.set_option(net::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        state->acceptor.bind(endpoint, ec);
    if (!ec)
        state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return R::failure("control interface cannot listen on 127.0.0.1:" + std::to_string(port) +
                          ": " + ec.message());
    // Port 0 lets the system choose a free port, so the real number is read back before it is
    // claimed and logged.
    const uint16_t bound = state->acceptor.local_endpoint(ec).port();
    engine.claimControlPort(bound);
    // The loop takes its own copy of the pointer, as state is moved into the server object below.
    asio::co_spawn(engine.pool().main(), acceptLoop(state), asio::detached);
    log::info("control interface on 127.0.0.1:" + std::to_string(bound));
    return std::unique_ptr<ApiServer>(new ApiServer(std::move(state), bound));
}

ApiServer::ApiServer(std::shared_ptr<State> state, uint16_t port)
    : m_state(std::move(state)), m_port(port)
{}

ApiServer::~ApiServer()
{
    m_state->engine.releaseControlPort(m_port);
    // Set before any socket closes, so that a coroutine woken by the closing already finds the
    // flag.
    m_state->stopped->store(true);
    asio::error_code ignored;
    m_state->acceptor.close(ignored);
    for (const auto& [id, client] : m_state->clients)
        client.stream->close();
}

net::awaitable<void> ApiServer::acceptLoop(std::shared_ptr<State> state)
{
    while (!state->stopped->load()) {
        auto [ec, socket] = co_await state->acceptor.async_accept(net::kNoThrow);
        // The flag is looked at again because the server may have been destroyed while the accept
        // was pending.
        if (ec == asio::error::operation_aborted || state->stopped->load())
            break;
        if (ec)
            continue;
        if (!state->makeRoom()) {
            asio::co_spawn(state->acceptor.get_executor(), refuseBusy(std::move(socket)),
                           asio::detached);
            continue;
        }
        const uint64_t id = state->nextId++;
        auto client = std::make_shared<net::TcpStream>(std::move(socket));
        // The map and the session share the stream, which lets makeRoom and the destructor close
        // it from outside.
        state->clients.emplace(id, State::Client{client});
        asio::co_spawn(state->acceptor.get_executor(), serve(state, id, std::move(client)),
                       asio::detached);
    }
}

net::awaitable<void> ApiServer::serve(std::shared_ptr<State> state, uint64_t id,
                                      std::shared_ptr<net::TcpStream> client)
{
    // However the session ends (also when its frame is destroyed with the
    // context), its place is given back and the socket closes.
    struct Release
    {
        State& state;
        uint64_t id;
        // Erasing by id does nothing when makeRoom has already removed the entry.
        ~Release() { state.clients.erase(id); }
    } release{*state, id};
    const auto proven = [&state = *state, id] {
        // Looked up anew on each call, as the entry may have been dropped since the session began.
        if (const auto found = state.clients.find(id); found != state.clients.end())
            found->second.proven = true;
    };
    try {
        // The coroutine is spawned detached, so nobody would see an exception that left it; it is
        // logged here instead.
        co_await serveApiClient(state->engine, client, state->stopped, state->limits,
                                state->handler, proven);
    } catch (const std::exception& e) {
        log::warning(std::string("control session ended: ") + e.what());
    } catch (...) {
        log::warning("control session ended by an unknown failure");
    }
}

} // namespace clash::api
