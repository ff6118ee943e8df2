/*
 * Takes clients whose protocol is not known yet. The serve functions read once, choose a session
 * by the first byte and hand over both the connection and the bytes read, so the session can parse
 * from the start. tunnel is the last step of a SOCKS CONNECT, once the upstream is open.
 */
#include "inbound/sessions.h"
#include "net/timeout.h"
#include "relay/relay.h"

namespace clash::inbound {
namespace {

net::awaitable<std::string> readFirstBytes(net::Stream& client)
{
    std::string buffered(1024, '\0');
    auto read =
        co_await net::withTimeout(client.readSome(asio::buffer(buffered)), kHandshakeTimeout);
    // A time-out, a failed read and a disconnect all become an empty string, which the callers
    // take as the end of the session.
    if (!read || std::get<0>(*read))
        co_return std::string();
    buffered.resize(std::get<1>(*read));
    co_return buffered;
}

} // namespace

net::awaitable<void> tunnel(net::Stream& client, Upstream& upstream, std::string_view leftover)
{
    upstream.attachClient(client);
    auto& counters = upstream.counters();
    if (!leftover.empty()) {
        auto [ec, n] = co_await upstream.stream().write(asio::buffer(leftover));
        // Counted before ec is checked, so the bytes of a write that failed part-way are still in
        // both totals.
        counters.up += n;
        relay::totalTraffic().up += n;
        if (ec)
            co_return;
    }
    co_await relay::relay(client, upstream.stream(), counters);
}

net::awaitable<void> serveMixed(ClientPtr client, SessionContext context)
{
    std::string buffered = co_await readFirstBytes(*client);
    if (buffered.empty())
        co_return;
    switch (buffered.front()) {
    case 0x05:
        co_await serveSocks5(std::move(client), std::move(buffered), context);
        break;
    case 0x04:
        co_await serveSocks4(std::move(client), std::move(buffered), context);
        break;
    // There is no HTTP check: 'G' (0x47) of a GET lands here, and so does any other byte.
    default:
        co_await serveHttp(std::move(client), std::move(buffered), context);
    }
}

net::awaitable<void> serveSocks(ClientPtr client, SessionContext context)
{
    std::string buffered = co_await readFirstBytes(*client);
    if (buffered.empty())
        co_return;
    if (buffered.front() == 0x04)
        co_await serveSocks4(std::move(client), std::move(buffered), context);
    else
        co_await serveSocks5(std::move(client), std::move(buffered), context);
}

} // namespace clash::inbound
