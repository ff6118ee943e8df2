/*
 * Turns a host name or a list of addresses into a connected TCP socket, within a time limit.
 * dialTcp first resolves, through the replaceable process-wide resolver or the system's, then
 * hands the addresses to the same connect loop that dialAddresses uses directly. Failures come
 * back as text in the Result.
 */
#include "net/dial.h"

#include "net/outbound_socket.h"
#include "net/timeout.h"

#include <mutex>

namespace clash::net {
namespace {

// Tries the addresses one after another in the given order. A failed attempt only records its
// reason, so the caller sees that of the last one, or "no address" for an empty list.
awaitable<Result<tcp::socket>> connectAny(std::vector<asio::ip::address> addresses, uint16_t port)
{
    const auto executor = co_await asio::this_coro::executor;
    std::string lastError = "no address";
    for (const auto& address : addresses) {
        tcp::socket socket(executor);
        const tcp::endpoint endpoint(address, port);
        asio::error_code opened;
        socket.open(endpoint.protocol(), opened);
        if (opened) {
            lastError = opened.message();
            continue;
        }
        // Must sit between open and connect: the descriptor has to exist, and the connect already
        // picks the route.
        prepareOutbound(socket.native_handle());
        auto [ec] = co_await socket.async_connect(endpoint, kNoThrow);
        // local_endpoint writes into the same ec, so a failure there skips the success branch and
        // is reported like a failed connect.
        if (!ec && loopedThroughTun(socket.local_endpoint(ec).address())) {
            lastError = "the connection would loop through the TUN device";
            continue;
        }
        if (!ec) {
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            co_return std::move(socket);
        }
        lastError = ec.message();
    }
    co_return Result<tcp::socket>::failure(lastError);
}

std::mutex g_resolverMutex;
NameResolver g_resolver;

} // namespace

void setNameResolver(NameResolver resolver)
{
    std::lock_guard lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

awaitable<Result<std::vector<asio::ip::address>>> resolveHost(std::string host)
{
    using Addresses = std::vector<asio::ip::address>;
    asio::error_code parseError;
    const auto literal = asio::ip::make_address(host, parseError);
    if (!parseError)
        co_return Addresses{literal};
    NameResolver custom;
    {
        std::lock_guard lock(g_resolverMutex);
        // Copied so that the lock is not held across the co_await below, and a replacement
        // meanwhile leaves this call's resolver alive.
        custom = g_resolver;
    }
    if (custom)
        co_return co_await custom(std::move(host));
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [ec, results] = co_await resolver.async_resolve(host, "", kNoThrow);
    if (ec)
        co_return Result<Addresses>::failure("cannot resolve " + host + ": " + ec.message());
    Addresses addresses;
    for (const auto& entry : results)
        addresses.push_back(entry.endpoint().address());
    if (addresses.empty())
        co_return Result<Addresses>::failure("no address for " + host);
    co_return addresses;
}

awaitable<Result<tcp::socket>> dialTcp(std::string host, uint16_t port,
                                       std::chrono::steady_clock::duration limit)
{
    // Each phase gets the whole limit: with the default 10 s, resolving and connecting may
    // together take about 20 s.
    auto addresses = co_await withTimeout(resolveHost(host), limit);
    if (!addresses)
        co_return Result<tcp::socket>::failure("resolving " + host + " timed out");
    if (!addresses->ok())
        co_return Result<tcp::socket>::failure(addresses->error());
    auto socket = co_await withTimeout(connectAny(std::move(addresses->value()), port), limit);
    if (!socket)
        co_return Result<tcp::socket>::failure("connecting to " + host + " timed out");
    co_return std::move(*socket);
}

awaitable<Result<tcp::socket>> dialAddresses(std::vector<asio::ip::address> addresses,
                                             uint16_t port,
                                             std::chrono::steady_clock::duration limit)
{
    auto socket = co_await withTimeout(connectAny(std::move(addresses), port), limit);
    if (!socket)
        co_return Result<tcp::socket>::failure("connecting timed out");
    co_return std::move(*socket);
}

} // namespace clash::net
