#include "net/dial.h"

#include "net/timeout.h"

namespace clash::net {
namespace {

awaitable<Result<tcp::socket>> connectAny(std::vector<asio::ip::address> addresses, uint16_t port)
{
    const auto executor = co_await asio::this_coro::executor;
    std::string lastError = "no address";
    for (const auto& address : addresses) {
        tcp::socket socket(executor);
        auto [ec] = co_await socket.async_connect(tcp::endpoint(address, port), kNoThrow);
        if (!ec) {
            asio::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            co_return std::move(socket);
        }
        lastError = ec.message();
    }
    co_return Result<tcp::socket>::failure(lastError);
}

} // namespace

awaitable<Result<std::vector<asio::ip::address>>> resolveHost(std::string host)
{
    using Addresses = std::vector<asio::ip::address>;
    asio::error_code parseError;
    const auto literal = asio::ip::make_address(host, parseError);
    if (!parseError)
        co_return Addresses{literal};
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

} // namespace clash::net
