/*
 * Downloads one text over HTTP/1.1, with a new connection for each request. fetchText puts a
 * single time limit around followRedirects, which parses, resolves, checks and requests one
 * address per hop. Below it, getOnce dials and adds TLS where needed, exchange sends the request
 * and splits head from body, and readBody finds where the body ends. Two things carry over between
 * hops: the scopes of the first address, and whether the previous hop used https. Failures travel
 * up as the text of a Result.
 */
#include "provider/http_fetch.h"

#include "net/dial.h"
#include "net/read_message.h"
#include "net/tcp_stream.h"
#include "net/timeout.h"
#include "net/tls_stream.h"
#include "proto/http_chunked.h"
#include "proto/http_request.h"
#include "proto/http_response.h"
#include "proto/url.h"
#include "provider/address_scope.h"

#include <array>
#include <charconv>
#include <optional>

namespace clash::provider {
namespace {

// What one request yields. location is empty when the server sent none, and body is filled only
// for a 2xx status.
struct Answer
{
    int status = 0;
    std::string location;
    std::string body;
};

using Fetched = Result<Answer>;

// Brackets go back around an IPv6 host, and the port is named only when it differs from the
// scheme's default: host ::1 over https gives "[::1]:8443" for port 8443, but "[::1]" for port
// 443.
std::string hostHeader(const proto::HttpUrl& url)
{
    const auto& a = url.authority;
    const bool v6 = a.host.find(':') != std::string::npos;
    std::string host = v6 ? "[" + a.host + "]" : a.host;
    if (a.port != (url.https ? 443 : 80))
        host += ":" + std::to_string(a.port);
    return host;
}

// Reads the body after the head: by its length, its chunks, or to the close.
net::awaitable<Result<std::string>> readBody(net::Stream& stream, std::string buffered,
                                             std::string_view head, size_t maxBytes)
{
    using R = Result<std::string>;
    const auto encoding = proto::responseHeader(head, "Transfer-Encoding");
    // Chunked framing wins over a Content-Length: when both are sent, the length is neither parsed
    // nor used.
    const bool chunked = encoding && encoding->find("chunked") != std::string_view::npos;
    std::optional<uint64_t> length;
    if (const auto text = proto::responseHeader(head, "Content-Length"); text && !chunked) {
        uint64_t value = 0;
        if (std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc())
            co_return R::failure("the answer's Content-Length is not a number");
        length = value;
    }
    // An announced length over the limit fails here, before waiting for more of the body.
    if (length && *length > maxBytes)
        co_return R::failure("the answer is larger than " + std::to_string(maxBytes) + " bytes");
    proto::ChunkedDecoder decoder;
    std::string body;
    std::array<char, 16384> chunk;
    // Each round uses up the buffered bytes before it reads, because the read that completed the
    // head may have brought the whole body too. Reading first could then wait for bytes that never
    // come.
    for (;;) {
        if (chunked) {
            const auto status = decoder.feed(buffered, body);
            if (status == proto::ParseStatus::Complete)
                co_return body;
            if (status == proto::ParseStatus::Invalid)
                co_return R::failure("the answer's chunked body is malformed");
        } else {
            body += buffered;
            buffered.clear();
            if (length && body.size() >= *length) {
                // Bytes past the announced length are dropped: with a length of 5 and 8 bytes
                // received, the first 5 are the body.
                body.resize(*length);
                co_return body;
            }
        }
        // Checked on every round, since a chunked body, or one ended by the close, announces no
        // total in advance.
        if (body.size() > maxBytes)
            co_return R::failure("the answer is larger than " + std::to_string(maxBytes) +
                                 " bytes");
        auto [ec, n] = co_await stream.readSome(asio::buffer(chunk));
        if (ec == asio::error::eof && !chunked && !length)
            co_return body; // the close ends an answer without a length
        // A close before the announced length or the last chunk also lands here, so a partial body
        // is not passed on as a whole one.
        if (ec)
            co_return R::failure("the answer was cut short: " + ec.message());
        buffered.append(chunk.data(), n);
    }
}

net::awaitable<Fetched> exchange(net::Stream& stream, const proto::HttpUrl& url, size_t maxBytes)
{
    // Identity encoding is asked for because the body is handed on without a decompression step.
    // "Connection: close" lets an answer without a length end at the close.
    const std::string request = "GET " + url.pathAndQuery +
                                " HTTP/1.1\r\nHost: " + hostHeader(url) +
                                "\r\nUser-Agent: clash-core/1.0\r\nAccept: */*\r\n"
                                "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    if (auto [ec, n] = co_await stream.write(asio::buffer(request)); ec)
        co_return Fetched::failure("sending the request failed: " + ec.message());
    std::string buffered;
    const auto head = co_await net::readMessage(stream, buffered, proto::parseHttpResponseHead,
                                                proto::kMaxHttpHead);
    if (head.status != proto::ParseStatus::Complete)
        co_return Fetched::failure("no HTTP answer");
    Answer answer;
    answer.status = head.statusCode;
    // The head gets its own string because readBody views it while the rest of the buffer is moved
    // away. If 300 bytes arrived and the head took 200, the 100 left in buffered start the body.
    const std::string headText = buffered.substr(0, head.consumed);
    buffered.erase(0, head.consumed);
    answer.location = std::string(proto::responseHeader(headText, "Location").value_or(""));
    if (answer.status < 200 || answer.status >= 300)
        co_return answer; // the body of a redirect or an error is not wanted
    auto body = co_await readBody(stream, std::move(buffered), headText, maxBytes);
    if (!body)
        co_return Fetched::failure(body.error());
    answer.body = std::move(body.value());
    co_return answer;
}

// Dials the addresses it is given and does not resolve the name again, so the ones addressesFor
// approved are the ones used. Parameters are taken by value to live in the coroutine's frame
// across its waits.
net::awaitable<Fetched> getOnce(proto::HttpUrl url, std::vector<asio::ip::address> addresses,
                                size_t maxBytes)
{
    auto socket = co_await net::dialAddresses(std::move(addresses), url.authority.port);
    if (!socket)
        co_return Fetched::failure("cannot connect to " + url.authority.host + ": " +
                                   socket.error());
    auto tcp = std::make_unique<net::TcpStream>(std::move(socket.value()));
    if (!url.https)
        co_return co_await exchange(*tcp, url, maxBytes);
    net::TlsStream tls(std::move(tcp), net::clientTlsContext());
    if (const auto ec = co_await tls.handshake(url.authority.host, true))
        co_return Fetched::failure("TLS handshake failed: " + ec.message());
    co_return co_await exchange(tls, url, maxBytes);
}

// A Location value made absolute against the address that answered.
std::string redirectTarget(const proto::HttpUrl& from, const std::string& location)
{
    const std::string scheme = from.https ? "https:" : "http:";
    if (location.starts_with("//"))
        return scheme + location;
    // "/next?to=http://x" is relative: a scheme comes before any / ? or #.
    const size_t colon = location.find("://");
    if (colon != std::string::npos && location.find_first_of("/?#") > colon)
        return location;
    const std::string base = scheme + "//" + hostHeader(from);
    if (location.starts_with("/"))
        return base + location;
    const std::string& path = from.pathAndQuery;
    // Keeps the path up to its last slash, searching back from the "?" so that slashes in the
    // query do not count: from "/a/b?x=/c", location "d" gives "/a/d".
    return base + path.substr(0, path.rfind('/', path.find('?')) + 1) + location;
}

using Addresses = std::vector<asio::ip::address>;

// The addresses one request may connect to, resolved once and checked, so
// that a name cannot pass the check and then lead elsewhere. The first
// request's own addresses set which non-public scopes redirects may reach.
net::awaitable<Result<Addresses>> addressesFor(const proto::HttpUrl& url,
                                               std::optional<ScopeSet>& origin)
{
    using R = Result<Addresses>;
    auto resolved = co_await net::resolveHost(url.authority.host);
    if (!resolved)
        co_return R::failure(resolved.error());
    // An empty origin marks the first request: its addresses are returned unfiltered, and their
    // scopes become the rule for later hops.
    if (!origin) {
        origin = scopesOf(resolved.value());
        co_return resolved;
    }
    // Only the permitted addresses are kept, so a name with mixed addresses is refused only when
    // none is left.
    auto allowed = redirectTargets(resolved.value(), *origin);
    if (allowed.empty()) {
        const auto& first = resolved->front();
        co_return R::failure("the redirect to " + url.authority.host +
                             " was refused: it leads to " + first.to_string() + ", a " +
                             std::string(scopeName(scopeOf(first))) +
                             " address, which the provider's own address does not share");
    }
    co_return allowed;
}

net::awaitable<Result<std::string>> followRedirects(std::string url, FetchLimits limits)
{
    using R = Result<std::string>;
    std::optional<ScopeSet> origin;
    bool fromHttps = false;
    // Hop 0 is the original request, so a maxRedirects of 5 permits six requests; a sixth redirect
    // ends the loop in the failure below it.
    for (int hop = 0; hop <= limits.maxRedirects; ++hop) {
        const auto parsed = proto::parseHttpUrl(url);
        if (!parsed)
            co_return R::failure(hop == 0 ? "not an http:// or https:// address"
                                          : "redirected to an address that is not http(s)");
        // Going from http to https passes, and from then on each hop has to stay on https.
        if (fromHttps && !parsed->https)
            co_return R::failure("the redirect to http://" + parsed->authority.host +
                                 " was refused: it would drop https");
        auto addresses = co_await addressesFor(*parsed, origin);
        if (!addresses)
            co_return R::failure(addresses.error());
        auto answer = co_await getOnce(*parsed, std::move(addresses.value()), limits.maxBytes);
        if (!answer)
            co_return R::failure(answer.error());
        Answer& got = answer.value();
        if (got.status >= 200 && got.status < 300)
            co_return std::move(got.body);
        // A 3xx status without a Location has nowhere to lead, so it is reported like an error
        // status.
        if (got.status < 300 || got.status >= 400 || got.location.empty())
            co_return R::failure("the server answered HTTP " + std::to_string(got.status));
        url = redirectTarget(*parsed, got.location);
        fromHttps = parsed->https;
    }
    co_return R::failure("more than " + std::to_string(limits.maxRedirects) + " redirects");
}

} // namespace

net::awaitable<Result<std::string>> fetchText(std::string url, FetchLimits limits)
{
    using R = Result<std::string>;
    // An empty result means that time ran out; a download that failed in time is a filled result
    // holding its own error.
    auto fetched =
        co_await net::withTimeout(followRedirects(std::move(url), limits), limits.timeout);
    if (!fetched)
        co_return R::failure("no answer within " + std::to_string(limits.timeout.count()) + " s");
    co_return std::move(*fetched);
}

} // namespace clash::provider
