/*
 * Measures how long an outbound takes to fetch the head of an HTTP response. The clock starts
 * before dialling and stops once the head is parsed, so connecting, the TLS handshake for https
 * and one request are all included. Each kind of failure, the time limit included, ends as -1.
 */
#include "outbound/delay_probe.h"

#include "net/read_message.h"
#include "net/timeout.h"
#include "net/tls_stream.h"
#include "proto/http_response.h"
#include "proto/url.h"

namespace clash::outbound {
namespace {

net::awaitable<bool> requestHead(net::Stream& stream, const proto::HttpUrl& url)
{
    const std::string request = "GET " + url.pathAndQuery +
                                " HTTP/1.1\r\nHost: " + url.authority.host +
                                "\r\nUser-Agent: clash-core-probe\r\n"
                                "Accept: */*\r\nConnection: close\r\n\r\n";
    if (auto [ec, n] = co_await stream.write(asio::buffer(request)); ec)
        co_return false;
    std::string in;
    const auto head = co_await net::readMessage(stream, in, proto::parseHttpResponseHead, 16384);
    // Any complete head counts as an answer; the status code is not looked at.
    co_return head.status == proto::ParseStatus::Complete;
}

net::awaitable<int> probe(Outbound& via, proto::HttpUrl url)
{
    const auto start = std::chrono::steady_clock::now();
    Chain chain;
    auto stream = co_await via.dial(url.authority, chain);
    if (!stream)
        co_return -1;
    bool answered = false;
    if (url.https) {
        auto tunnel =
            std::make_unique<net::TlsStream>(std::move(stream.value()), net::clientTlsContext());
        // A returned error is true here. Verification is on, so a bad certificate makes the test
        // fail.
        if (co_await tunnel->handshake(url.authority.host, true))
            co_return -1;
        answered = co_await requestHead(*tunnel, url);
    } else {
        answered = co_await requestHead(*stream.value(), url);
    }
    if (!answered)
        co_return -1;
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Whole milliseconds are cut off, so 0.4 ms would give 0, which the delay history reads as a
    // failure; it is raised to 1.
    co_return static_cast<int>(std::max<long long>(ms, 1));
}

} // namespace

net::awaitable<int> measureDelay(Outbound& via, std::string url, std::chrono::milliseconds limit)
{
    auto parsed = proto::parseHttpUrl(url);
    if (!parsed || limit.count() <= 0)
        co_return -1;
    // The probe holds via by reference, so the outbound must outlive this call.
    auto result = co_await net::withTimeout(probe(via, std::move(*parsed)), limit);
    co_return result ? *result : -1;
}

} // namespace clash::outbound
