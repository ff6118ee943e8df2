/*
 * Opens a listening socket and starts a session coroutine for each client it accepts. open() sets
 * up the acceptor in State and spawns acceptLoop(), which runs on the main context until
 * ~Listener() closes the acceptor; sessions already started are detached and do not depend on the
 * Listener.
 */
#include "inbound/listener.h"

#include "net/close_on_exec.h"

namespace clash::inbound {

// Shared by the Listener and its accept loop, so the acceptor still exists when the loop resumes
// after the Listener is gone.
struct Listener::State
{
    State(net::IoPool& p, ListenerKind k, ContextSource c)
        : pool(p), kind(k), acceptor(p.main()), context(std::move(c))
    {}
    net::IoPool& pool;
    ListenerKind kind;
    net::tcp::acceptor acceptor;
    ContextSource context;
};

Result<std::unique_ptr<Listener>> Listener::open(net::IoPool& pool, ListenerKind kind,
                                                 net::tcp::endpoint endpoint, ContextSource context)
{
    using R = Result<std::unique_ptr<Listener>>;
    auto state = std::make_shared<State>(pool, kind, std::move(context));
    asio::error_code ec;
    auto& acceptor = state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        net::closeOnExec(acceptor.native_handle());
    // Must come before bind to take effect on it. Each step runs only if those before it
    // succeeded, so ec keeps the first error.
    if (!ec)
        acceptor.set_option(net::tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return R::failure("cannot listen on " + endpoint.address().to_string() + ":" +
                          std::to_string(endpoint.port()) + ": " + ec.message());
    asio::co_spawn(pool.main(), acceptLoop(state), asio::detached);
    return std::unique_ptr<Listener>(new Listener(kind, std::move(state), endpoint));
}

Listener::Listener(ListenerKind kind, std::shared_ptr<State> state, net::tcp::endpoint endpoint)
    : m_kind(kind), m_state(std::move(state)), m_endpoint(endpoint)
{
    asio::error_code ignored;
    // Asks the socket, since an endpoint with port 0 lets the system choose the port.
    m_port = m_state->acceptor.local_endpoint(ignored).port();
}

Listener::~Listener()
{
    // Runs on the main context; the pending accept ends with operation_aborted.
    asio::error_code ignored;
    m_state->acceptor.close(ignored);
}

net::awaitable<void> Listener::acceptLoop(std::shared_ptr<State> state)
{
    while (state->acceptor.is_open()) {
        // The socket is created on the context where its session will run, so its handlers run
        // there and not on the main context.
        auto& context = state->pool.next();
        auto [ec, socket] = co_await state->acceptor.async_accept(context, net::kNoThrow);
        // The second test covers an accept that finished just as the listener was closed.
        if (ec == asio::error::operation_aborted || !state->acceptor.is_open())
            break;
        if (ec) {
            // Out of descriptors and the like: pause briefly instead of spinning.
            asio::steady_timer pause(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(50));
            co_await pause.async_wait(net::kNoThrow);
            continue;
        }
        auto client = std::make_unique<net::TcpStream>(std::move(socket));
        // Fetched for each client, so a new session gets what the source returns at that time.
        SessionContext session = state->context();
        switch (state->kind) {
        case ListenerKind::Http:
            asio::co_spawn(context, serveHttp(std::move(client), {}, session), asio::detached);
            break;
        case ListenerKind::Socks:
            asio::co_spawn(context, serveSocks(std::move(client), session), asio::detached);
            break;
        case ListenerKind::Mixed:
            asio::co_spawn(context, serveMixed(std::move(client), session), asio::detached);
            break;
        }
    }
}

} // namespace clash::inbound
