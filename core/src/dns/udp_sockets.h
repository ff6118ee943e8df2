#pragma once

#include "config/result.h"
#include "net/asio_types.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clash::dns {

using Message = std::vector<uint8_t>;

// Queries to UDP nameservers over a few shared sockets instead of one per
// query, so a flood of queries costs no descriptors. Each socket sits on a
// port the kernel picks at random and is replaced after kQueriesPerSocket
// queries (or when the core's outbound policy changes), so the port keeps
// moving. A query gets a fresh random ID from OpenSSL, and only a datagram
// from the address and port it went to, with that ID and the same question,
// answers it: anything else is dropped and the query keeps waiting.
//
// The sockets live on a thread of their own; a caller waits on its own
// executor, which must run on one thread (as the core's contexts do).
class UdpSockets
{
public:
    static constexpr size_t kSocketsPerFamily = 4;
    static constexpr uint32_t kQueriesPerSocket = 64;

    UdpSockets();
    ~UdpSockets();
    UdpSockets(const UdpSockets&) = delete;
    UdpSockets& operator=(const UdpSockets&) = delete;

    // The answer to query (sent with an ID of our own, given back with it).
    net::awaitable<Result<Message>> exchange(asio::ip::udp::endpoint server, Message query,
                                             std::chrono::steady_clock::duration limit);

private:
    struct Socket;
    struct Waiter;

    std::shared_ptr<Socket> pick(bool v6);
    Result<std::shared_ptr<Socket>> openSocket(bool v6);
    void retire(std::shared_ptr<Socket> socket);
    void closeLater(std::shared_ptr<Socket> socket);
    static net::awaitable<void> receive(std::shared_ptr<Socket> socket);

    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    std::thread m_thread;
    std::mutex m_mutex;
    std::array<std::array<std::shared_ptr<Socket>, kSocketsPerFamily>, 2> m_sockets;
};

} // namespace clash::dns
