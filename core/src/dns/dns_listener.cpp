/*
 * Receives DNS queries over UDP and TCP on one port and has the current module answer them.
 * Opening binds UDP, starts its receive loop and then tries TCP on the same port, where each
 * accepted connection gets a coroutine of its own. All coroutines share one State by shared_ptr,
 * so it outlives the listener for as long as one of them still runs.
 */
#include "dns/dns_listener.h"

#include "config/text_util.h"
#include "dns/on_exit.h"
#include "log/logger.h"
#include "net/close_on_exec.h"
#include "net/timeout.h"

namespace clash::dns {

using asio::ip::udp;

namespace {

// An asker whose answer was cut short over UDP asks again over TCP (RFC
// 7766): a few such connections at a time, each dropped when idle.
constexpr int kMaxStreams = 64;
constexpr auto kStreamIdle = std::chrono::seconds(10);

// True only if op completed in time and without an error. An empty result is the timeout;
// otherwise the first element of the tuple is the error code, so op has to report errors by value,
// as kNoThrow makes it do.
template <typename Op> net::awaitable<bool> within(Op op)
{
    auto done = co_await net::withTimeout(std::move(op), kStreamIdle);
    co_return done && !std::get<0>(*done);
}

} // namespace

Result<udp::endpoint> listenEndpoint(const std::string& listen, bool allowLan,
                                     const std::string& bindAddress)
{
    using R = Result<udp::endpoint>;
    // The last colon splits, since an IPv6 host has colons of its own: "[::1]:53" gives ::1 and
    // 53. Without a colon the whole text is the port, and an empty host, as in ":53", means every
    // IPv4 address.
    const size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? "" : listen.substr(0, colon);
    const auto port =
        config::parseDecimal(listen.substr(colon == std::string::npos ? 0 : colon + 1), 65535);
    if (host.starts_with('[') && host.ends_with(']'))
        host = host.substr(1, host.size() - 2);
    asio::error_code ec;
    auto address = host.empty() ? asio::ip::address(asio::ip::address_v4::any())
                                : asio::ip::make_address(host, ec);
    // Checked before the LAN rules, so a malformed host is refused even where another address
    // would take its place.
    if (!port || ec)
        return R::failure("dns: listen " + config::quotedText(listen) + " is not address:port");
    if (!allowLan) {
        if (!address.is_loopback())
            address = asio::ip::address_v4::loopback();
    } else if (bindAddress != "*" && !bindAddress.empty()) {
        address = asio::ip::make_address(bindAddress, ec);
        if (ec)
            return R::failure("dns: invalid bind-address " + config::quotedText(bindAddress));
    }
    return udp::endpoint(address, static_cast<uint16_t>(*port));
}

// What the coroutines need once the listener is gone. The module source is called anew for each
// query, so a replaced module takes over without the sockets being reopened.
struct DnsListener::State
{
    State(net::Executor executor, ModuleSource m)
        : socket(executor), acceptor(executor), module(std::move(m))
    {}
    udp::socket socket;
    net::tcp::acceptor acceptor;
    ModuleSource module;
    int streams = 0; // on the listener's executor only
};

Result<std::unique_ptr<DnsListener>>
DnsListener::open(net::Executor executor, const udp::endpoint& endpoint, ModuleSource module)
{
    using R = Result<std::unique_ptr<DnsListener>>;
    auto state = std::make_shared<State>(executor, std::move(module));
    asio::error_code ec;
    state->socket.open(endpoint.protocol(), ec);
    if (!ec) {
        // A child process that inherited the socket would keep the port taken after it is closed
        // here.
        net::closeOnExec(state->socket.native_handle());
        state->socket.bind(endpoint, ec);
    }
    if (ec)
        return R::failure("dns: cannot listen on " + endpoint.address().to_string() + ":" +
                          std::to_string(endpoint.port()) + ": " + ec.message());
    asio::co_spawn(executor, serve(state), asio::detached);
    // The port is read back from the bound socket: asked for port 0, the system picks one, and TCP
    // has to use the same number.
    const net::tcp::endpoint stream(endpoint.address(), state->socket.local_endpoint(ec).port());
    state->acceptor.open(stream.protocol(), ec);
    if (!ec) {
        net::closeOnExec(state->acceptor.native_handle());
        // Has to come before bind: it lets the port be taken again while old connections on it are
        // still in TIME_WAIT.
        state->acceptor.set_option(net::tcp::acceptor::reuse_address(true), ec);
        state->acceptor.bind(stream, ec);
    }
    if (!ec)
        state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) // UDP still answers; only answers cut short cannot be asked again
        log::warning("dns: no TCP on " + stream.address().to_string() + ":" +
                     std::to_string(stream.port()) + ": " + ec.message());
    else
        asio::co_spawn(executor, accept(state), asio::detached);
    return std::unique_ptr<DnsListener>(new DnsListener(std::move(state), endpoint));
}

DnsListener::DnsListener(std::shared_ptr<State> state, udp::endpoint endpoint)
    : m_state(std::move(state)), m_endpoint(std::move(endpoint))
{}

// Closing ends the pending receive and accept with operation_aborted, on which both loops leave
// and release their share of the state.
DnsListener::~DnsListener()
{
    asio::error_code ignored;
    m_state->socket.close(ignored);
    m_state->acceptor.close(ignored);
}

uint16_t DnsListener::port() const
{
    asio::error_code ignored;
    return m_state->socket.local_endpoint(ignored).port();
}

net::awaitable<void> DnsListener::serve(std::shared_ptr<State> state)
{
    // Holds the largest UDP payload, so no query is cut. It is used again for the next datagram,
    // which is why each query is copied out of it.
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
                // State, module and query come in as parameters, which live in the coroutine's
                // frame. Captures would live in the lambda object, which is gone by the time the
                // coroutine resumes.
                const Message reply =
                    co_await m->answer(std::move(query), Asker{to.address(), true});
                co_await s->socket.async_send_to(asio::buffer(reply), to, net::kNoThrow);
            }(state, module, Message(buffer.begin(), buffer.begin() + static_cast<long>(n)),
                                 client),
            asio::detached);
    }
}

net::awaitable<void> DnsListener::accept(std::shared_ptr<State> state)
{
    while (state->acceptor.is_open()) {
        auto [ec, socket] = co_await state->acceptor.async_accept(net::kNoThrow);
        if (ec == asio::error::operation_aborted || !state->acceptor.is_open())
            break;
        if (ec || state->streams >= kMaxStreams)
            continue; // a refused connection closes here
        net::closeOnExec(socket.native_handle());
        // Counted before the coroutine starts, so a burst of connections cannot pass kMaxStreams;
        // serveStream counts down when it ends.
        ++state->streams;
        asio::co_spawn(state->acceptor.get_executor(), serveStream(state, std::move(socket)),
                       asio::detached);
    }
}

// Length-prefixed queries (RFC 1035 4.2.2), answered in order.
net::awaitable<void> DnsListener::serveStream(std::shared_ptr<State> state, net::tcp::socket socket)
{
    // Declared first, so that each way out, an exception included, gives the place back.
    const OnExit done([state] { --state->streams; });
    asio::error_code ec;
    const auto peer = socket.remote_endpoint(ec).address();
    for (;;) {
        uint8_t length[2];
        if (!co_await within(asio::async_read(socket, asio::buffer(length), net::kNoThrow)))
            co_return;
        // The length comes high byte first: 0x01 0x2C announces 300 bytes. Prefix and body each
        // get the full idle time.
        Message query(static_cast<size_t>((length[0] << 8) | length[1]));
        if (!co_await within(asio::async_read(socket, asio::buffer(query), net::kNoThrow)))
            co_return;
        auto module = state->module();
        if (!module)
            co_return;
        const Message reply = co_await module->answer(std::move(query), Asker{peer, false});
        // Asked with overUdp false, the module fits the reply to 65535 bytes, the most this prefix
        // can express.
        Message framed{static_cast<uint8_t>(reply.size() >> 8), static_cast<uint8_t>(reply.size())};
        framed.insert(framed.end(), reply.begin(), reply.end());
        if (!co_await within(asio::async_write(socket, asio::buffer(framed), net::kNoThrow)))
            co_return;
    }
}

} // namespace clash::dns
