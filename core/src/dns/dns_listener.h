#pragma once

#include "config/result.h"
#include "dns/dns_module.h"

#include <memory>

namespace clash::dns {

// The "listen" address of the DNS module: a UDP server answering through
// the engine's current module. Lives on one executor; close on it.
class DnsListener
{
public:
    using ModuleSource = std::function<std::shared_ptr<DnsModule>()>;

    static Result<std::unique_ptr<DnsListener>> open(net::Executor executor, std::string listen,
                                                     ModuleSource module);
    ~DnsListener();
    const std::string& address() const { return m_listen; }
    uint16_t port() const;

private:
    struct State;
    DnsListener(std::shared_ptr<State> state, std::string listen);
    static net::awaitable<void> serve(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    std::string m_listen;
};

} // namespace clash::dns
