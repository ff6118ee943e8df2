/*
 * Speaks HTTP/1.1 with one control client: reads a request head, checks it, reads the body, calls
 * the handler and writes the answer, then starts over while the connection is kept alive.
 * serveApiClient drives this loop and carries surplus bytes from one request to the next in a
 * single buffer. A handler result that names a stream hands the connection to streamTraffic or
 * streamLogs, which send one JSON line per chunk, and the session ends with the stream. Log lines
 * come in through a locked queue and a timer that serves as a wake-up signal.
 */
#include "api/api_session.h"

#include "api/routes.h"
#include "api/security.h"
#include "engine/json_text.h"
#include "log/logger.h"
#include "net/read_message.h"
#include "net/timeout.h"

#include <algorithm>
#include <deque>
#include <nlohmann/json.hpp>

namespace clash::api {
namespace {

std::string reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    // A status without a phrase of its own still gets a well-formed status line.
    default:
        return "Error";
    }
}

// CORS answers only loopback origins (or any origin once a secret guards us).
std::string corsHeaders(const ApiRequest& request, bool secretSet)
{
    const auto* origin = request.header("Origin");
    // Without these headers a browser keeps the answer from the page's script; whether the request
    // is served at all is decided by check.
    if (!origin || (!secretSet && !isLoopbackOrigin(*origin)))
        return {};
    // The origin is echoed, so the answer differs by origin; Vary keeps a cache from giving it to
    // another one.
    return "Access-Control-Allow-Origin: " + *origin +
           "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE"
           "\r\nAccess-Control-Allow-Headers: Authorization, Content-Type\r\n";
}

// Leaves out the blank line that ends the head, so callers can add more headers. extra must be
// empty or whole lines ending in CRLF. Keep-alive needs no header, being the default in HTTP/1.1.
std::string head(int status, const std::string& extra, bool keepAlive)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n" + extra +
           (keepAlive ? "" : "Connection: close\r\n");
}

std::string response(const ApiResponse& r, const std::string& cors, bool keepAlive)
{
    std::string text = head(r.status, cors, keepAlive);
    // A 204 has no body by definition, so it carries neither a type nor a length.
    if (r.status != 204)
        text +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(r.body.size()) +
            "\r\n";
    return text + "\r\n" + (r.status == 204 ? "" : r.body);
}

// Frames one line for chunked transfer. The size is in hex and counts the added newline but not
// the closing CRLF: a line of 17 bytes gives 18, written as 12. The buffer holds the longest case,
// 16 digits, CRLF and the terminating null, 19 bytes.
std::string chunk(const std::string& line)
{
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", line.size() + 1);
    return size + line + "\n\r\n";
}

net::awaitable<void> streamTraffic(engine::Engine& engine, net::Stream& client,
                                   const std::shared_ptr<std::atomic<bool>>& stopped)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!stopped->load()) {
        const nlohmann::ordered_json sample{{"up", engine.trafficUp()},
                                            {"down", engine.trafficDown()}};
        // The chunk is a temporary that lives until the whole co_await expression is done, so the
        // buffer stays valid during the write.
        if (auto [ec, n] = co_await client.write(asio::buffer(chunk(engine::jsonText(sample)))); ec)
            break;
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(net::kNoThrow);
    }
}

net::awaitable<void> streamLogs(net::Stream& client, log::Level level,
                                const std::shared_ptr<std::atomic<bool>>& stopped)
{
    // lines is guarded by mutex because the sink may run on another thread. The timer is armed,
    // awaited and cancelled on the stream's executor only, as asio timers do not allow concurrent
    // use.
    struct Queue
    {
        explicit Queue(net::Executor executor) : wake(std::move(executor)) {}
        std::mutex mutex;
        std::deque<std::string> lines;
        asio::steady_timer wake;
    };
    // Shared with the sink and its posted wake-ups, so one that runs after the stream has ended
    // still finds the queue alive.
    auto queue = std::make_shared<Queue>(co_await asio::this_coro::executor);
    // Unsubscribed however the stream ends, also when the frame is destroyed
    // with its context: the sink must never outlive this executor.
    struct Subscription
    {
        int id;
        ~Subscription() { log::Logger::instance().unsubscribe(id); }
    };
    const Subscription subscription{
        log::Logger::instance().subscribe([queue, level](log::Level l, const std::string& text) {
            if (l < level)
                return;
            std::lock_guard lock(queue->mutex);
            // While a slow client holds up the write, at most 1000 lines wait; newer ones are
            // dropped until the queue is emptied.
            if (queue->lines.size() < 1000)
                queue->lines.push_back(engine::jsonText(
                    nlohmann::ordered_json{{"type", log::levelName(l)}, {"payload", text}}));
            asio::post(queue->wake.get_executor(), [queue] { queue->wake.cancel(); });
        })};
    while (!stopped->load()) {
        std::string out;
        {
            // The lines are gathered into one text so that the lock is released before the write
            // suspends; a logging thread never waits for the client.
            std::lock_guard lock(queue->mutex);
            for (const auto& line : queue->lines)
                out += chunk(line);
            queue->lines.clear();
        }
        if (!out.empty()) {
            if (auto [ec, n] = co_await client.write(asio::buffer(out)); ec)
                break;
        }
        // Lines that came during the write have already sent their wake-up, with no wait there to
        // cancel. Looking again keeps them from lying in the queue until the timer runs out.
        bool idle = false;
        {
            std::lock_guard lock(queue->mutex);
            idle = queue->lines.empty();
        }
        // Woken by a new line, or now and then to notice that the server stopped.
        // The sink's wake-up runs on this executor, so it cannot slip in between.
        if (idle) {
            queue->wake.expires_after(std::chrono::seconds(5));
            co_await queue->wake.async_wait(net::kNoThrow);
        }
    }
}

using Clock = std::chrono::steady_clock;

// Runs op unless the request's deadline has passed by then; nullopt when it did.
template <typename T>
net::awaitable<std::optional<T>> beforeDeadline(net::awaitable<T> op, Clock::time_point deadline)
{
    // Turns the fixed end time into the time left, never below zero: if the head took 4 of 10
    // seconds, the body gets 6.
    return net::withTimeout(std::move(op), std::max(deadline - Clock::now(), Clock::duration(0)));
}

// buffered may already hold part of the body, all of it or even the next request. With a length of
// 27 and 50 bytes buffered, nothing is read, 27 become the body and 23 stay for the next round.
// False means the connection failed before the body was complete.
net::awaitable<bool> readBody(net::Stream& client, std::string& buffered, ApiRequest& request)
{
    while (buffered.size() < request.bodyLength) {
        std::array<char, 8192> chunkBuffer;
        auto [ec, n] = co_await client.readSome(asio::buffer(chunkBuffer));
        if (ec)
            co_return false;
        buffered.append(chunkBuffer.data(), n);
    }
    request.body = buffered.substr(0, request.bodyLength);
    buffered.erase(0, request.bodyLength);
    co_return true;
}

ApiResponse refusal(Verdict verdict)
{
    switch (verdict) {
    case Verdict::ForeignHost:
        return message(403, "Host is not a loopback name");
    case Verdict::ForeignOrigin:
        return message(403, "foreign origin");
    case Verdict::Unauthorized:
        return message(401, "Unauthorized");
    // Callers ask only about refused requests; Allowed falls through to the 500 below.
    case Verdict::Allowed:
        break;
    }
    return message(500, "unexpected");
}

// The handler's answer; a failure in it is answered 500 and logged.
net::awaitable<std::optional<RouteResult>> answer(engine::Engine& engine, const ApiRequest& request,
                                                  const ApiHandler& handler)
{
    std::string failure;
    try {
        co_return co_await handler(engine, request);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown failure";
    }
    // The details go to the log only; the empty result makes the caller send a plain 500 and
    // close.
    log::error("control request " + request.method + " failed: " + failure);
    co_return std::nullopt;
}

net::awaitable<void> stream(engine::Engine& engine, net::Stream& client, const RouteResult& result,
                            const std::string& cors,
                            const std::shared_ptr<std::atomic<bool>>& stopped)
{
    // The length is not known in advance, hence chunked transfer instead of a Content-Length.
    const std::string start = head(200, cors, true) + "Content-Type: application/json\r\n"
                                                      "Transfer-Encoding: chunked\r\n\r\n";
    if (auto [ec, n] = co_await client.write(asio::buffer(start)); ec)
        co_return;
    if (result.stream == StreamKind::Traffic)
        co_await streamTraffic(engine, client, stopped);
    else
        co_await streamLogs(client, result.streamLevel, stopped);
}

} // namespace

net::awaitable<void> serveApiClient(engine::Engine& engine, std::shared_ptr<net::TcpStream> client,
                                    std::shared_ptr<std::atomic<bool>> stopped,
                                    const ApiLimits& limits, const ApiHandler& handler,
                                    std::function<void()> allowed)
{
    // Outlives the single request: bytes read beyond one request are the start of the next.
    std::string buffered;
    bool proven = false; // a request passed the checks
    while (!stopped->load()) {
        const auto start = Clock::now();
        const auto deadline = start + limits.requestDeadline;
        // By default a new connection has 3 seconds for its first head, later heads have 10. The
        // body is always measured against the full deadline, from the same start.
        const auto headDeadline =
            proven ? deadline : std::min(deadline, start + limits.firstRequestDeadline);
        auto parsed = co_await beforeDeadline(
            net::readMessage(*client, buffered, parseApiRequestHead, proto::kMaxHttpHead),
            headDeadline);
        if (!parsed || parsed->status != proto::ParseStatus::Complete) {
            // A timeout, or a connection that ends without having sent anything, is closed
            // silently; only received bytes that form no valid head are answered.
            if (parsed && !buffered.empty())
                co_await client->write(
                    asio::buffer(response(message(400, "bad request"), "", false)));
            co_return;
        }
        ApiRequest& request = parsed->request;
        buffered.erase(0, parsed->consumed);
        // Checked on the head alone: nobody makes us hold a body unasked.
        const std::string secret = engine.secret();
        // The secret is fetched for each request, so a changed one also applies to connections
        // already open.
        const std::string cors = corsHeaders(request, !secret.empty());
        if (const auto verdict = check(request, secret); verdict != Verdict::Allowed) {
            // Closes after the answer, because the unread body would otherwise be taken for the
            // next request head.
            co_await client->write(asio::buffer(response(refusal(verdict), cors, false)));
            co_return;
        }
        // Reported before the body is read, so a client still sending its first body already
        // counts as proven.
        if (!proven && allowed)
            allowed();
        proven = true;
        const auto body = co_await beforeDeadline(readBody(*client, buffered, request), deadline);
        // Empty when the deadline passed, false when the connection failed; neither gets an
        // answer.
        if (!body || !*body)
            co_return;
        const auto result = co_await answer(engine, request, handler);
        if (!result) {
            co_await client->write(
                asio::buffer(response(message(500, "internal error"), cors, false)));
            co_return;
        }
        if (result->stream != StreamKind::None) {
            co_await stream(engine, *client, *result, cors, stopped);
            co_return;
        }
        const auto text = response(result->response, cors, request.keepAlive);
        if (auto [ec, n] = co_await client->write(asio::buffer(text)); ec || !request.keepAlive)
            co_return;
    }
}

} // namespace clash::api
