#include "inbound/sessions.h"
#include "net/read_message.h"
#include "net/timeout.h"
#include "proto/http_request.h"
#include "relay/relay.h"

namespace clash::inbound {

using namespace proto;

namespace {

std::string errorReply(int status)
{
    const char* reason = status == 407   ? "Proxy Authentication Required"
                         : status == 431 ? "Request Header Fields Too Large"
                         : status == 502 ? "Bad Gateway"
                                         : "Bad Request";
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    if (status == 407)
        reply += "Proxy-Authenticate: Basic realm=\"clash\"\r\n";
    return reply + "Connection: close\r\nContent-Length: 0\r\n\r\n";
}

net::awaitable<void> reply(net::Stream& client, std::string text)
{
    co_await client.write(asio::buffer(text));
}

net::awaitable<HttpRequestParse> readHead(net::Stream& client, std::string& buffered,
                                          std::chrono::seconds limit)
{
    auto parsed = co_await net::withTimeout(
        net::readMessage(client, buffered, parseHttpRequestHead, kMaxHttpHead), limit);
    if (!parsed) {
        HttpRequestParse timedOut;
        timedOut.status = ParseStatus::Invalid;
        co_return timedOut;
    }
    co_return *parsed;
}

// Sends the request body of a forwarded request: the bytes already read,
// then the rest straight from the client.
net::awaitable<bool> forwardBody(net::Stream& client, Upstream& upstream, std::string& buffered,
                                 uint64_t length)
{
    auto& up = upstream.counters().up;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(length, buffered.size()));
    if (first > 0) {
        auto [ec, n] = co_await upstream.stream().write(asio::buffer(buffered.data(), first));
        up += n;
        relay::totalTraffic().up += n;
        if (ec)
            co_return false;
        buffered.erase(0, first);
        length -= first;
    }
    std::array<char, 16384> chunk;
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
        auto [readError, got] = co_await client.readSome(asio::buffer(chunk.data(), want));
        if (readError)
            co_return false;
        auto [writeError, n] = co_await upstream.stream().write(asio::buffer(chunk.data(), got));
        up += n;
        relay::totalTraffic().up += n;
        if (writeError)
            co_return false;
        length -= got;
    }
    co_return true;
}

// One absolute-form request; true when the client may send another.
net::awaitable<bool> forward(net::Stream& client, Upstream& upstream, const HttpRequestHead& head,
                             std::string& buffered)
{
    upstream.attachClient(client);
    const std::string forwarded = encodeForwardedHead(head);
    auto [ec, n] = co_await upstream.stream().write(asio::buffer(forwarded));
    if (ec)
        co_return false;
    if (head.upgrade || head.chunked) {
        // No framing we track: the connection becomes a plain tunnel.
        co_await tunnel(client, upstream, buffered);
        co_return false;
    }
    if (!co_await forwardBody(client, upstream, buffered, head.contentLength.value_or(0)))
        co_return false;
    // The upstream was asked to close after its answer, so its end is the
    // answer's end. The answer's framing is not tracked, so the client learns
    // of that end the same way: an answer without a length, or one cut short
    // by a dying upstream, must not leave the client waiting for more.
    co_await relay::transfer(upstream.stream(), client, upstream.counters().down,
                             relay::totalTraffic().down, relay::OnEnd::KeepOpen);
    co_return false;
}

} // namespace

net::awaitable<void> serveHttp(ClientPtr client, std::string buffered, SessionContext context)
{
    auto limit = kHandshakeTimeout;
    for (;;) {
        const auto parsed = co_await readHead(*client, buffered, limit);
        limit = kKeepAliveTimeout;
        if (parsed.status != ParseStatus::Complete) {
            if (parsed.errorStatus != 0)
                co_await reply(*client, errorReply(parsed.errorStatus));
            co_return;
        }
        const HttpRequestHead& head = parsed.head;
        if (context.auth->required() &&
            !context.auth->acceptsBasic(head.header("Proxy-Authorization"))) {
            co_await reply(*client, errorReply(407));
            co_return;
        }
        buffered.erase(0, parsed.consumed);
        asio::error_code ignored;
        // A named request: GCC 12 mishandles braced temporaries in co_await operands.
        ConnectRequest connect{head.destination, client->socket().remote_endpoint(ignored),
                               head.connect ? "HTTPS" : "HTTP",
                               client->socket().local_endpoint(ignored).port()};
        auto upstream = co_await context.dispatcher->open(std::move(connect));
        if (!upstream) {
            co_await reply(*client, errorReply(502));
            co_return;
        }
        if (head.connect) {
            co_await reply(*client, "HTTP/1.1 200 Connection established\r\n\r\n");
            co_await tunnel(*client, *upstream.value(), buffered);
            co_return;
        }
        if (!co_await forward(*client, *upstream.value(), head, buffered))
            co_return;
    }
}

} // namespace clash::inbound
