/*
 * Server side of the SOCKS4 and SOCKS5 handshakes. Each message is parsed from the shared string
 * buffered and then erased from its front, so what remains is the start of the next message or,
 * after the request, payload for the tunnel. SOCKS5 negotiates a method before its request, while
 * SOCKS4 has the request alone. Both open the upstream through the dispatcher before they report
 * success, then relay until the tunnel ends.
 */
#include "inbound/sessions.h"
#include "net/read_message.h"
#include "net/timeout.h"
#include "proto/socks4.h"
#include "proto/socks5.h"

namespace clash::inbound {

using namespace proto;

namespace {

// Reads one message, with a fresh kHandshakeTimeout for each call. A SOCKS5 client that logs in
// goes through greeting, credentials and request, so it may take up to 3 * 30 = 90 seconds here.
template <typename Parse>
net::awaitable<std::invoke_result_t<Parse, std::string_view>>
readHandshake(net::Stream& client, std::string& buffered, Parse parse)
{
    auto result = co_await net::withTimeout(net::readMessage(client, buffered, parse, 1024),
                                            kHandshakeTimeout);
    if (!result) {
        std::invoke_result_t<Parse, std::string_view> timedOut;
        // A time-out looks like a malformed message, so callers have a single status to check.
        timedOut.status = ParseStatus::Invalid;
        co_return timedOut;
    }
    co_return *result;
}

// bytes is taken by value: the copy lives in the coroutine frame until the write is done, whatever
// the caller passed.
template <size_t N> net::awaitable<bool> send(net::Stream& client, std::array<char, N> bytes)
{
    auto [ec, n] = co_await client.write(asio::buffer(bytes));
    co_return !ec;
}

// Method negotiation and, when the profile asks for it, RFC 1929 login.
net::awaitable<bool> negotiate(net::Stream& client, std::string& buffered, const InboundAuth& auth)
{
    const auto greeting = co_await readHandshake(client, buffered, socks5::parseGreeting);
    if (greeting.status != ParseStatus::Complete)
        co_return false;
    // Only the parsed part goes; a client may send its next message without waiting for our
    // answer, and those bytes must stay.
    buffered.erase(0, greeting.consumed);
    // Exactly one method is acceptable. A client offering only kUserPass is turned away when no
    // login is required, just as one offering only kNoAuth is when it is.
    const uint8_t wanted = auth.required() ? socks5::kUserPass : socks5::kNoAuth;
    const bool offered = std::find(greeting.methods.begin(), greeting.methods.end(), wanted) !=
                         greeting.methods.end();
    if (!co_await send(client,
                       socks5::encodeMethodChoice(offered ? wanted : socks5::kNoAcceptable)))
        co_return false;
    if (!offered)
        co_return false;
    if (!auth.required())
        co_return true;
    const auto login = co_await readHandshake(client, buffered, socks5::parseCredentials);
    if (login.status != ParseStatus::Complete)
        co_return false;
    buffered.erase(0, login.consumed);
    const bool ok = auth.accepts(login.username, login.password);
    // The client is told the outcome of a failed login too, before false ends the session.
    co_await send(client, socks5::encodeCredentialsStatus(ok));
    co_return ok;
}

} // namespace

net::awaitable<void> serveSocks5(ClientPtr client, std::string buffered, SessionContext context)
{
    if (!co_await negotiate(*client, buffered, *context.auth))
        co_return;
    const auto request = co_await readHandshake(*client, buffered, socks5::parseRequest);
    if (request.status != ParseStatus::Complete) {
        // An error still at Succeeded means there is no failure code to report, so the connection
        // closes without a reply.
        if (request.error != socks5::Reply::Succeeded)
            co_await send(*client, socks5::encodeReply(request.error));
        co_return;
    }
    buffered.erase(0, request.consumed);
    if (request.command == socks5::kCmdUdpAssociate) {
        // The association takes over the client as its control connection. Bytes left in buffered
        // are not passed on, since it ignores what arrives there.
        co_await serveUdpAssociate(std::move(client), std::move(context));
        co_return;
    }
    // If the client is already gone, the calls below give default endpoints and port 0 instead of
    // throwing.
    asio::error_code ignored;
    // A named request: GCC 12 mishandles braced temporaries in co_await operands.
    ConnectRequest connect{request.destination, client->socket().remote_endpoint(ignored), "SOCKS5",
                           client->socket().local_endpoint(ignored).port()};
    auto upstream = co_await context.dispatcher->open(std::move(connect));
    if (!upstream) {
        co_await send(*client, socks5::encodeReply(socks5::Reply::HostUnreachable));
        co_return;
    }
    if (!co_await send(*client, socks5::encodeReply(socks5::Reply::Succeeded)))
        co_return;
    // buffered may hold payload sent right behind the request; it has to reach the upstream ahead
    // of anything read later.
    co_await tunnel(*client, *upstream.value(), buffered);
}

net::awaitable<void> serveSocks4(ClientPtr client, std::string buffered, SessionContext context)
{
    const auto request = co_await readHandshake(*client, buffered, socks4::parseRequest);
    // SOCKS4 carries no password, so it is refused when the profile requires one.
    if (request.status != ParseStatus::Complete || context.auth->required()) {
        // One refusal covers a malformed request, a time-out and a profile that requires a login.
        co_await send(*client, socks4::encodeReply(false));
        co_return;
    }
    buffered.erase(0, request.consumed);
    asio::error_code ignored;
    ConnectRequest connect{request.destination, client->socket().remote_endpoint(ignored), "SOCKS4",
                           client->socket().local_endpoint(ignored).port()};
    auto upstream = co_await context.dispatcher->open(std::move(connect));
    if (!upstream) {
        co_await send(*client, socks4::encodeReply(false));
        co_return;
    }
    if (!co_await send(*client, socks4::encodeReply(true)))
        co_return;
    co_await tunnel(*client, *upstream.value(), buffered);
}

} // namespace clash::inbound
