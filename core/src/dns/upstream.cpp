/*
 * Sends one DNS query to one nameserver and returns the raw answer. exchange() uses the shared
 * sockets for a UDP server and turns to a stream only when that answer is truncated; other kinds
 * start with a stream. overStream() connects, adding TLS where needed, then sends the query as an
 * HTTP POST or behind a length prefix. checked() then compares a stream's answer with the ID and
 * question that were sent.
 */
#include "dns/upstream.h"

#include "dns/random_id.h"
#include "net/close_on_exec.h"
#include "net/outbound_socket.h"
#include "net/tcp_stream.h"
#include "net/timeout.h"
#include "net/tls_stream.h"
#include "proto/dns_message.h"

#include <charconv>

namespace clash::dns {
namespace {

using asio::ip::udp;
namespace wire = proto::dns;
using R = Result<Message>;

net::awaitable<asio::error_code> readExactly(net::Stream& stream, asio::mutable_buffer buffer)
{
    auto* out = static_cast<uint8_t*>(buffer.data());
    for (size_t got = 0; got < buffer.size();) {
        // One read may bring only part of the data, so the loop continues behind the bytes it has.
        auto [ec, n] = co_await stream.readSome(asio::buffer(out + got, buffer.size() - got));
        got += n;
        // An error that comes along with the last needed bytes is ignored, because the buffer is
        // full and the data complete.
        if (ec && got < buffer.size())
            co_return ec;
    }
    co_return asio::error_code();
}

net::awaitable<R> framed(net::Stream& stream, const Message& query)
{
    // DNS over a stream puts the length first, high byte first: a 300-byte query starts with 1 and
    // 44. Prefix and query go out in one write.
    Message out{static_cast<uint8_t>(query.size() >> 8), static_cast<uint8_t>(query.size())};
    out.insert(out.end(), query.begin(), query.end());
    auto [ec, n] = co_await stream.write(asio::buffer(out));
    if (ec)
        co_return R::failure(ec.message());
    uint8_t length[2];
    if (auto lengthError = co_await readExactly(stream, asio::buffer(length)))
        co_return R::failure(lengthError.message());
    // Two length bytes limit this allocation to 65535 bytes, whatever the server sends.
    Message answer(static_cast<size_t>((length[0] << 8) | length[1]));
    if (auto bodyError = co_await readExactly(stream, asio::buffer(answer)))
        co_return R::failure(bodyError.message());
    co_return answer;
}

net::awaitable<Result<std::unique_ptr<net::Stream>>> connect(const config::NameServer& server,
                                                             net::tcp::endpoint endpoint)
{
    using S = Result<std::unique_ptr<net::Stream>>;
    net::tcp::socket socket(co_await asio::this_coro::executor);
    asio::error_code ec;
    socket.open(endpoint.protocol(), ec);
    if (ec)
        co_return S::failure(ec.message());
    net::closeOnExec(socket.native_handle());
    // Done before connecting, so the outbound settings are in place when the first packet leaves.
    net::prepareOutbound(socket.native_handle());
    auto [connectError] = co_await socket.async_connect(endpoint, net::kNoThrow);
    if (connectError)
        co_return S::failure(connectError.message());
    auto tcp = std::make_unique<net::TcpStream>(std::move(socket));
    // Udp arrives here when its answer was truncated, and the repeat goes over plain TCP.
    if (server.kind == config::NameServer::Kind::Tcp ||
        server.kind == config::NameServer::Kind::Udp)
        co_return std::unique_ptr<net::Stream>(std::move(tcp));
    auto tls = std::make_unique<net::TlsStream>(std::move(tcp), net::clientTlsContext());
    // The handshake is given the configured host, not the address connected to.
    if (auto failed = co_await tls->handshake(server.host, true))
        co_return S::failure("TLS with " + server.host + ": " + failed.message());
    co_return std::unique_ptr<net::Stream>(std::move(tls));
}

// RFC 8484 4.1: POST with the message as body.
net::awaitable<R> overHttps(net::Stream& stream, const config::NameServer& server,
                            const Message& query)
{
    std::string request = "POST " + server.path + " HTTP/1.1\r\nHost: " + server.host +
                          "\r\nContent-Type: application/dns-message\r\nAccept: "
                          "application/dns-message\r\nContent-Length: " +
                          std::to_string(query.size()) + "\r\nConnection: close\r\n\r\n";
    request.append(query.begin(), query.end());
    auto [ec, n] = co_await stream.write(asio::buffer(request));
    if (ec)
        co_return R::failure(ec.message());
    std::string response;
    char chunk[4096];
    size_t headEnd = std::string::npos;
    size_t length = 0;
    // Reads until the head and the announced body are both in. Searching the whole response each
    // time finds the blank line even when two reads split it, and headEnd then keeps the head from
    // being parsed again.
    for (;;) {
        auto [readError, got] = co_await stream.readSome(asio::buffer(chunk));
        response.append(chunk, got);
        if (headEnd == std::string::npos &&
            (headEnd = response.find("\r\n\r\n")) != std::string::npos) {
            if (response.compare(0, 12, "HTTP/1.1 200") != 0 &&
                response.compare(0, 12, "HTTP/1.0 200") != 0)
                co_return R::failure("DNS over HTTPS answered " +
                                     response.substr(0, response.find('\r')));
            std::string lower;
            for (char c : response.substr(0, headEnd))
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Header names ignore case, hence the lowered copy. The leading line break stops a
            // match inside a longer name such as x-content-length.
            const size_t field = lower.find("\r\ncontent-length:");
            if (field == std::string::npos)
                co_return R::failure("DNS over HTTPS answered without Content-Length");
            // 17 is the length of the text searched for: two for the line break, 14 for the name
            // and one for the colon.
            size_t at = field + 17;
            while (at < lower.size() && lower[at] == ' ')
                ++at;
            std::from_chars(lower.data() + at, lower.data() + lower.size(), length);
            // Checked before length is used in the sums below, which therefore stay small.
            if (length > 65535)
                co_return R::failure("DNS over HTTPS answer too large");
        }
        // With headEnd at 120 and a length of 50, 174 bytes are needed: 120 of head, 4 of blank
        // line and 50 of body. This comes before the error check, so a server closing right after
        // the body does not spoil a complete answer.
        if (headEnd != std::string::npos && response.size() >= headEnd + 4 + length)
            co_return Message(response.begin() + static_cast<long>(headEnd + 4),
                              response.begin() + static_cast<long>(headEnd + 4 + length));
        // Caps head and body together, so a server that never finishes its head cannot fill
        // memory.
        if (readError || response.size() > 70000)
            co_return R::failure("DNS over HTTPS answer cut short");
    }
}

// The parameters are taken by value so that the coroutine frame owns them across its suspensions.
net::awaitable<R> overStream(config::NameServer server, net::tcp::endpoint endpoint, Message query)
{
    auto stream = co_await connect(server, endpoint);
    if (!stream)
        co_return R::failure(stream.error());
    if (server.kind == config::NameServer::Kind::Https)
        co_return co_await overHttps(*stream.value(), server, query);
    co_return co_await framed(*stream.value(), query);
}

// The answer must carry the ID and the question it was asked with.
Result<Message> checked(Result<Message> answer, const wire::Question& asked,
                        const config::NameServer& server)
{
    if (!answer)
        return answer;
    // Parsed only for the comparison; the caller gets the bytes as received.
    const auto response = wire::parseResponse(answer.value());
    if (!response || response->id != asked.id || !response->question ||
        !wire::sameQuestion(*response->question, asked))
        return R::failure(server.text + " answered another question");
    return answer;
}

} // namespace

net::awaitable<Result<Message>> exchange(UdpSockets& sockets, const config::NameServer& server,
                                         asio::ip::address address, Message query)
{
    const auto question = wire::parseQuery(query);
    if (!question)
        co_return R::failure("malformed query");
    if (server.kind == config::NameServer::Kind::Udp) {
        // The UDP sockets choose their own ID and match it themselves, so this answer skips
        // checked(). The stream attempt below has a time limit of its own, so a truncated answer
        // can take up to twice kExchangeTimeout.
        auto answer = co_await sockets.exchange({address, server.port}, query, kExchangeTimeout);
        if (!answer)
            co_return R::failure(server.text + " did not answer in time");
        const auto parsed = wire::parseResponse(answer.value());
        if (!parsed || !parsed->truncated())
            co_return answer;
        // Cut short: ask again over TCP (RFC 7766).
    }
    const auto id = randomId();
    if (!id)
        co_return R::failure("no random query ID");
    wire::Question asked = *question;
    // The comparison must use the ID sent on the stream, not the one in the caller's query.
    asked.id = *id;
    auto answer = co_await net::withTimeout(
        overStream(server, {address, server.port}, wire::withId(query, *id)), kExchangeTimeout);
    // Empty means the time ran out; a connection or protocol failure is inside the Result and
    // passes through checked() unchanged.
    if (!answer)
        co_return R::failure(server.text + " did not answer in time");
    co_return checked(std::move(*answer), asked, server);
}

} // namespace clash::dns
