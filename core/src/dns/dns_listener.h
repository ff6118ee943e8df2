#pragma once

#include "config/result.h"
#include "dns/dns_module.h"

#include <memory>

namespace clash::dns {

// Where the DNS module's "listen" address binds. Without LAN access only
// the machine itself may ask: a loopback host is kept, any other becomes
// 127.0.0.1, on the port asked for. With LAN access a bind-address other
// than "*" takes the place of the host.
Result<asio::ip::udp::endpoint> listenEndpoint(const std::string& listen, bool allowLan,
                                               const std::string& bindAddress);

// The "listen" address of the DNS module: a UDP server answering through
// the engine's current module, and TCP on the same port for answers cut
// short over UDP. Lives on one executor; close on it.
class DnsListener
{
public:
    using ModuleSource = std::function<std::shared_ptr<DnsModule>()>;

    static Result<std::unique_ptr<DnsListener>>
    open(net::Executor executor, const asio::ip::udp::endpoint& endpoint, ModuleSource module);
    ~DnsListener();
    const asio::ip::udp::endpoint& endpoint() const { return m_endpoint; }
    uint16_t port() const;

private:
    struct State;
    DnsListener(std::shared_ptr<State> state, asio::ip::udp::endpoint endpoint);
    static net::awaitable<void> serve(std::shared_ptr<State> state);
    static net::awaitable<void> accept(std::shared_ptr<State> state);
    static net::awaitable<void> serveStream(std::shared_ptr<State> state, net::tcp::socket socket);

    std::shared_ptr<State> m_state;
    asio::ip::udp::endpoint m_endpoint;
};

} // namespace clash::dns
