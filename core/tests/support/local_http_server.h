#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace clash::test {

// An HTTP/1.1 origin server on 127.0.0.1:0 with its own thread:
//   GET /hello      -> "hello"
//   GET /bytes/N    -> N bytes of 'x'
//   GET /echo-head  -> the request head as received
//   POST /echo      -> the request body
//   GET /hold       -> holds the connection open until the client closes
// Every answer closes the connection unless the request asked to keep it.
class LocalHttpServer
{
public:
    LocalHttpServer();
    ~LocalHttpServer();

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;
    int requests() const { return m_requests.load(); }

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);

    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

} // namespace clash::test
