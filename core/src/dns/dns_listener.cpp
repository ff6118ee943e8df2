#include "dns/dns_listener.h"

#include "config/text_util.h"
#include "net/close_on_exec.h"

namespace clash::dns {

using asio::ip::udp;

Result<udp::endpoint> listenEndpoint(const std::string& listen, bool allowLan,
                                     const std::string& bindAddress)
{
    using R = Result<udp::endpoint>;
    const size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    const auto port =
        config::parseDecimal(listen.substr(colon == std::string::npos ? 0 : colon + 1), 65535);
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    auto address = host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                : asio::ip::make_address(host, ec);
    if (!port || ec)
        return R::failure("dns: listen " + config::quoted(listen) + " is not address:port");
    if (!allowLan) {
        if (!address.is_loopback())
            address = asio::ip::address_v4::loopback();
    } else if (bindAddress != "*" && !bindAddress.empty()) {
        address = asio::ip::make_address(bindAddress, ec);
        if (ec)
            return R::failure("dns: invalid bind-address " + config::quoted(bindAddress));
    }
    return udp::endpoint(address, static_cast<uint16_t>(*port));
}

struct DnsListener::State
{
    State(net::Executor executor, ModuleSource m)
        : socket(std::move(executor)), module(std::move(m))
    {}
    udp::socket socket;
    ModuleSource module;
};

Result<std::unique_ptr<DnsListener>>
DnsListener::open(net::Executor executor, const udp::endpoint& endpoint, ModuleSource module)
{
    using R = Result<std::unique_ptr<DnsListener>>;
    auto state = std::make_shared<State>(executor, std::move(module));
    asio::error_code ec;
    state->socket.open(endpoint.protocol(), ec);
    if (!ec) {
        net::closeOnExec(state->socket.native_handle());
        state->socket.bind(endpoint, ec);
    }
    if (ec)
        return R::failure("dns: cannot listen on " + endpoint.address().to_string() + ":" +
                          std::to_string(endpoint.port()) + ": " + ec.message());
    asio::co_spawn(executor, serve(state), asio::detached);
    return std::unique_ptr<DnsListener>(new DnsListener(std::move(state), endpoint));
}

DnsListener::DnsListener(std::shared_ptr<State> state, udp::endpoint endpoint)
    : m_state(std::move(state)), m_endpoint(std::move(endpoint))
{}

DnsListener::~DnsListener()
{
    asio::error_code ignored;
    m_state->socket.close(ignored);
}

uint16_t DnsListener::port() const
{
    asio::error_code ignored;
    return m_state->socket.local_endpoint(ignored).port();
}

net::awaitable<void> DnsListener::serve(std::shared_ptr<State> state)
{
    std::vector<uint8_t> buffer(65535);
    while (state->socket.is_open()) {
        udp::endpoint client;
        auto [ec, n] =
            co_await state->socket.async_receive_from(asio::buffer(buffer), client, net::kNoThrow);
        if (ec == asio::error::operation_aborted || !state->socket.is_open())
            break;
        if (ec)
            continue;
        auto module = state->module();
        if (!module)
            continue;
        // Each query on its own, so a slow upstream holds up nobody else;
        // the module bounds how many wait at once.
        asio::co_spawn(
            state->socket.get_executor(),
            [](std::shared_ptr<State> s, std::shared_ptr<DnsModule> m, Message query,
               udp::endpoint to) -> net::awaitable<void> {
                const Message reply =
                    co_await m->answer(std::move(query), Asker{to.address(), true});
                co_await s->socket.async_send_to(asio::buffer(reply), to, net::kNoThrow);
            }(state, module, Message(buffer.begin(), buffer.begin() + static_cast<long>(n)),
                                 client),
            asio::detached);
    }
}

} // namespace clash::dns
