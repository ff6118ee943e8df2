#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace clash::test {

// An HTTP/1.1 origin server on 127.0.0.1:0 (or another local address) with
// its own thread:
//   GET /hello      -> "hello"
//   GET /bytes/N    -> N bytes of 'x'
//   GET /echo-head  -> the request head as received
//   POST /echo      -> the request body
//   GET /hold       -> holds the connection open until the client closes
//   any path given an answer with setAnswer()
// Every answer closes the connection unless the request asked to keep it.
// Requests are counted by their target as written (a path, or host:port for
// CONNECT); the answer to a target given to hold() waits until release().
class LocalHttpServer
{
public:
    // What a path set with setAnswer() gets: a status, extra header lines
    // ("Location: /x"), and a body sent with a length or in chunks.
    struct Answer
    {
        int status = 200;
        std::string body;
        std::vector<std::string> headers;
        bool chunked = false;
    };

    explicit LocalHttpServer(const std::string& address = "127.0.0.1");
    ~LocalHttpServer();

    void setAnswer(const std::string& path, Answer answer);
    int requestsFor(const std::string& path) const;

    // Answers to target wait (until the client gives up) while it is held.
    void hold(const std::string& target);
    void release(const std::string& target);

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    int requests() const { return m_requests.load(); }

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    std::optional<std::string> answerFor(const std::string& target);
    bool isHeld(const std::string& target) const;
    asio::awaitable<bool> waitWhileHeld(asio::ip::tcp::socket& socket, const std::string& target);

    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    std::string m_address;
    uint16_t m_port = 0;
    asio::steady_timer m_released{m_context, asio::steady_timer::time_point::max()};
    std::set<std::string> m_held;
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::map<std::string, int> m_requestsFor;
    std::thread m_thread;
};

} // namespace clash::test
