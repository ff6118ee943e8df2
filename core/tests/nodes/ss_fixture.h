#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <asio.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace clash::test {

// ss-server (shadowsocks-libev) on a free loopback port; extra arguments
// add UDP ("-u") or a plugin ("--plugin", "obfs-server", ...). It runs in a
// process group of its own, so a plugin it starts ends with it.
class SsServer
{
public:
    SsServer(const std::string& cipher, const std::string& password,
             const std::vector<std::string>& extra = {});
    ~SsServer();
    SsServer(const SsServer&) = delete;
    SsServer& operator=(const SsServer&) = delete;
    uint16_t port() const { return m_port; }
    bool started() const { return m_started; }
    // Stops the server at once (SIGKILL), as a crash or a pulled cable would.
    void kill();

private:
    uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_started = false;
};

// Bytes that catch reordering, loss and duplication: a fixed pseudo-random
// sequence, the same for every request.
std::string patternBytes(uint64_t offset, size_t count);
std::string patternDigest(uint64_t size); // hex SHA-256 of the first size bytes
std::string fileDigest(const std::filesystem::path& file);

// An HTTP/1.1 origin on 127.0.0.1:0 with its own thread:
//   GET /pattern/N  -> the first N pattern bytes
//   POST /digest    -> the hex SHA-256 of the request body
class PatternOrigin
{
public:
    PatternOrigin();
    ~PatternOrigin();
    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);

    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// A TCP server that speaks first: "ready\n" to every client on accept, then
// holds the connection until the client closes.
class BannerServer
{
public:
    BannerServer();
    ~BannerServer();
    uint16_t port() const { return m_port; }

private:
    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> greet(asio::ip::tcp::socket socket);

    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
    uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace clash::test
