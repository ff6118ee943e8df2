#include "dns/dns_listener.h"

#include "config/text_util.h"

namespace clash::dns {

using asio::ip::udp;

struct DnsListener::State
{
    State(net::Executor executor, ModuleSource m)
        : socket(std::move(executor)), module(std::move(m))
    {}
    udp::socket socket;
    ModuleSource module;
};

Result<std::unique_ptr<DnsListener>> DnsListener::open(net::Executor executor, std::string listen,
                                                       ModuleSource module)
{
    using R = Result<std::unique_ptr<DnsListener>>;
    const size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    const auto port =
        config::parseDecimal(listen.substr(colon == std::string::npos ? 0 : colon + 1), 65535);
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    const auto address = host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                      : asio::ip::make_address(host, ec);
    if (!port || ec)
        return R::failure("dns: listen " + config::quoted(listen) + " is not address:port");
    auto state = std::make_shared<State>(executor, std::move(module));
    const udp::endpoint endpoint(address, static_cast<uint16_t>(*port));
    state->socket.open(endpoint.protocol(), ec);
    if (!ec)
        state->socket.bind(endpoint, ec);
    if (ec)
        return R::failure("dns: cannot listen on " + listen + ": " + ec.message());
    asio::co_spawn(executor, serve(state), asio::detached);
    return std::unique_ptr<DnsListener>(new DnsListener(std::move(state), std::move(listen)));
}

DnsListener::DnsListener(std::shared_ptr<State> state, std::string listen)
    : m_state(std::move(state)), m_listen(std::move(listen))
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
        // Each query on its own, so a slow upstream holds up nobody else.
        asio::co_spawn(
            state->socket.get_executor(),
            [](std::shared_ptr<State> s, std::shared_ptr<DnsModule> m, Message query,
               udp::endpoint to) -> net::awaitable<void> {
                const Message reply = co_await m->answer(std::move(query));
                co_await s->socket.async_send_to(asio::buffer(reply), to, net::kNoThrow);
            }(state, module, Message(buffer.begin(), buffer.begin() + static_cast<long>(n)),
                                 client),
            asio::detached);
    }
}

} // namespace clash::dns
