#pragma once

#include "config/result.h"
#include "inbound/sessions.h"
#include "net/io_pool.h"

#include <functional>
#include <memory>

namespace clash::inbound {

enum class ListenerKind { Http, Socks, Mixed };

// One listening socket. Accepts on the pool's main context and hands each
// client to the next context, where its whole session runs.
class Listener
{
public:
    using ContextSource = std::function<SessionContext()>;

    // Must be called on the pool's main context.
    static Result<std::unique_ptr<Listener>>
    open(net::IoPool& pool, ListenerKind kind, net::tcp::endpoint endpoint, ContextSource context);
    ~Listener();

    uint16_t port() const { return m_port; }
    ListenerKind kind() const { return m_kind; }
    const net::tcp::endpoint& endpoint() const { return m_endpoint; }

private:
    struct State;
    Listener(ListenerKind kind, std::shared_ptr<State> state, net::tcp::endpoint endpoint);
    static net::awaitable<void> acceptLoop(std::shared_ptr<State> state);

    ListenerKind m_kind;
    std::shared_ptr<State> m_state;
    net::tcp::endpoint m_endpoint;
    uint16_t m_port = 0;
};

} // namespace clash::inbound
