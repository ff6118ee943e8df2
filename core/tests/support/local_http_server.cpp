/*
 * Serves HTTP from coroutines that all run on one background thread. The accept loop starts one
 * serving coroutine per connection, which reads a request, counts it, waits while its target is
 * held, and then sends either the answer set for it or a built-in one. Tests change the answers,
 * the counts and the held targets from their own threads, so those are reached under the mutex.
 * The timer that wakes held requests is different: it is cancelled from the server's thread by a
 * posted handler.
 */
#include "support/local_http_server.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <cstdio>

namespace clash::test {
namespace {

// Makes an operation return its error code in a tuple instead of throwing, so a client that
// disconnects is an ordinary branch in the coroutines below.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// Matches this exact spelling only; a head without it counts as having no body. The 16 skips
// "Content-Length: ", and stoul stops at the carriage return.
size_t contentLength(const std::string& head)
{
    const auto at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
}

asio::awaitable<void> sendBytes(asio::ip::tcp::socket& socket, size_t count)
{
    // One block is sent repeatedly, so memory use does not grow with count: 600000 bytes go out as
    // 262144, 262144 and 75712.
    const std::string block(256 * 1024, 'x');
    while (count > 0) {
        const size_t n = std::min(count, block.size());
        auto [ec, written] =
            co_await asio::async_write(socket, asio::buffer(block.data(), n), kNoThrow);
        if (ec)
            co_return;
        count -= n;
    }
}

} // namespace

// Port 0 lets the kernel choose. The acceptor is already listening when the constructor returns,
// so a client may connect at once.
LocalHttpServer::LocalHttpServer(const std::string& address)
    : m_acceptor(m_context, {asio::ip::make_address(address), 0}), m_address(address)
{
    m_port = m_acceptor.local_endpoint().port();
    // Spawned before the thread starts, because run() returns immediately when the context has no
    // work.
    asio::co_spawn(m_context, acceptLoop(), asio::detached);
    m_thread = std::thread([this] { m_context.run(); });
}

LocalHttpServer::~LocalHttpServer()
{
    // Stopping makes run() return even with connections still open or held; without it the join
    // would wait for them.
    m_context.stop();
    m_thread.join();
}

std::string LocalHttpServer::url(const std::string& path) const
{
    const bool v6 = m_address.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + m_address + "]" : m_address;
    return "http://" + host + ":" + std::to_string(m_port) + path;
}

void LocalHttpServer::hold(const std::string& target)
{
    std::lock_guard lock(m_mutex);
    m_held.insert(target);
}

void LocalHttpServer::release(const std::string& target)
{
    {
        std::lock_guard lock(m_mutex);
        m_held.erase(target);
    }
    // The timer may not be used from two threads at once, so the cancel runs on the server's
    // thread. It wakes every held request, and each one checks its own target again. The target is
    // erased first, so the released request finds itself free.
    asio::post(m_context, [this] { m_released.cancel(); });
}

bool LocalHttpServer::isHeld(const std::string& target) const
{
    std::lock_guard lock(m_mutex);
    return m_held.count(target) != 0;
}

// False when the client went away first. A held client sends nothing more,
// so anything read means it closed.
asio::awaitable<bool> LocalHttpServer::waitWhileHeld(asio::ip::tcp::socket& socket,
                                                     const std::string& target)
{
    using namespace asio::experimental::awaitable_operators;
    bool present = true;
    char byte;
    while (present && isHeld(target)) {
        // The timer never expires by itself, so its wait ends only by a cancel. Cancelling leaves
        // the expiry as it was, so the next round can wait on it again.
        const auto woken = co_await (m_released.async_wait(kNoThrow) ||
                                     socket.async_read_some(asio::buffer(&byte, 1), kNoThrow));
        // Index 0 is the timer, index 1 the read.
        present = woken.index() == 0;
    }
    co_return present;
}

void LocalHttpServer::setAnswer(const std::string& path, Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
}

int LocalHttpServer::requestsFor(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    // Looked up without operator[], which would add an entry and is not allowed in a const method.
    const auto it = m_requestsFor.find(path);
    return it == m_requestsFor.end() ? 0 : it->second;
}

// The whole reply for a path given an answer; it always closes.
std::optional<std::string> LocalHttpServer::answerFor(const std::string& target)
{
    // Held until the reply is built, since `a` refers into the map and setAnswer() may replace the
    // entry from another thread.
    std::lock_guard lock(m_mutex);
    const auto it = m_answers.find(target);
    if (it == m_answers.end())
        return std::nullopt;
    const Answer& a = it->second;
    std::string reply = "HTTP/1.1 " + std::to_string(a.status) + " Answer\r\n";
    for (const auto& header : a.headers)
        reply += header + "\r\n";
    if (!a.chunked)
        return reply + "Content-Length: " + std::to_string(a.body.size()) +
               "\r\nConnection: close\r\n\r\n" + a.body;
    reply += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // A body of 2500 bytes goes as chunks of 3e8, 3e8 and 1f4 (hexadecimal), each size followed by
    // a chunk extension. An empty body sends only the closing zero chunk.
    for (size_t at = 0; at < a.body.size(); at += 1000) {
        const std::string piece = a.body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        reply += std::string(size) + ";piece\r\n" + piece + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

asio::awaitable<void> LocalHttpServer::acceptLoop()
{
    for (;;) {
        auto [ec, socket] = co_await m_acceptor.async_accept(kNoThrow);
        if (ec)
            co_return;
        // Detached, so a slow or held connection does not keep others from being accepted.
        asio::co_spawn(m_context, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> LocalHttpServer::serve(asio::ip::tcp::socket socket)
{
    std::string buffer;
    for (;;) {
        // n ends just after the blank line, but the buffer may already hold part of the body or
        // the next request. That is why only the used bytes are erased, here and after the body.
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer),
                                                       "\r\n\r\n", kNoThrow);
        if (ec)
            co_return;
        ++m_requests;
        const std::string head = buffer.substr(0, n);
        buffer.erase(0, n);
        const size_t bodyLength = contentLength(head);
        // With a body of 10 bytes and 4 already buffered, only 6 more are awaited.
        if (buffer.size() < bodyLength) {
            auto [readError, got] = co_await asio::async_read(
                socket, asio::dynamic_buffer(buffer),
                asio::transfer_exactly(bodyLength - buffer.size()), kNoThrow);
            if (readError)
                co_return;
        }
        const std::string body = buffer.substr(0, bodyLength);
        buffer.erase(0, bodyLength);
        // The text between the first two spaces: "GET /hello HTTP/1.1" has them at 3 and 10,
        // giving substr(4, 6).
        const std::string target = head.substr(
            head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        const bool keep = head.find("Connection: keep-alive") != std::string::npos;
        const std::string connection = keep ? "keep-alive" : "close";
        std::string payload;
        size_t bulk = 0;
        {
            std::lock_guard lock(m_mutex);
            // Counted before the wait below, so a test can see that a held request has arrived.
            ++m_requestsFor[target];
        }
        if (isHeld(target) && !co_await waitWhileHeld(socket, target))
            co_return;
        // Looked up after the hold, so an answer set meanwhile still applies. It also takes
        // precedence over the built-in targets.
        if (const auto answer = answerFor(target)) {
            co_await asio::async_write(socket, asio::buffer(*answer), kNoThrow);
            co_return;
        }
        if (target == "/hold") {
            char byte;
            co_await socket.async_read_some(asio::buffer(&byte, 1), kNoThrow);
            co_return;
        }
        if (target == "/hello")
            payload = "hello";
        else if (target == "/echo-head")
            payload = head;
        else if (target == "/echo")
            payload = body;
        else if (target.rfind("/bytes/", 0) == 0)
            bulk = std::stoull(target.substr(7));
        // For /bytes/N the reply holds only the head, and sendBytes() supplies the N bytes
        // promised here. An unknown target gets an empty 200.
        const size_t length = bulk ? bulk : payload.size();
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) +
                                  "\r\nConnection: " + connection + "\r\n\r\n" + payload;
        auto [writeError, written] =
            co_await asio::async_write(socket, asio::buffer(reply), kNoThrow);
        if (writeError)
            co_return;
        if (bulk)
            co_await sendBytes(socket, bulk);
        if (!keep)
            co_return;
    }
}

} // namespace clash::test
