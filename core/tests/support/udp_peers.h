#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace clash::test {

// A UDP echo server on 127.0.0.1:0 with its own thread: every datagram goes
// back to its sender unchanged.
class UdpEchoServer
{
public:
    UdpEchoServer();
    ~UdpEchoServer();
    UdpEchoServer(const UdpEchoServer&) = delete;
    UdpEchoServer& operator=(const UdpEchoServer&) = delete;

    uint16_t port() const { return m_port; }
    uint64_t received() const { return m_received.load(); }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<uint64_t> m_received{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A DNS server on 127.0.0.1:0 with its own thread. Every A question for a
// name under ".test" is answered with kDnsAddress; others get NXDOMAIN.
class DnsResponder
{
public:
    static constexpr const char* kDnsAddress = "10.11.12.13";

    DnsResponder();
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A datagram that names its place in a run (its first four bytes) and is
// otherwise pattern bytes, so loss, duplication, reordering and corruption
// all show.
std::string numbered(uint32_t sequence, size_t size);

// A DNS query (RFC 1035): one A question for name, recursion desired.
std::string dnsQuery(uint16_t id, const std::string& name);
// The address in the first A answer of response when its id matches; the
// empty text for NXDOMAIN, nullopt when it is not an answer to that query.
std::optional<std::string> dnsAnswer(const std::string& response, uint16_t id);

// A SOCKS5 client holding a UDP ASSOCIATE: the control connection and its
// own UDP socket, talking to the relay the server named.
class Socks5UdpClient
{
public:
    struct Datagram
    {
        std::string host; // where the answer came from, as the header names it
        uint16_t port = 0;
        std::string payload;
    };

    // Associates through the SOCKS5 (or mixed) port on 127.0.0.1.
    explicit Socks5UdpClient(uint16_t proxyPort);
    ~Socks5UdpClient();
    Socks5UdpClient(const Socks5UdpClient&) = delete;
    Socks5UdpClient& operator=(const Socks5UdpClient&) = delete;

    bool ready() const { return m_relayPort != 0; }
    uint16_t relayPort() const { return m_relayPort; }
    // The reply code when the association was refused.
    int replyCode() const { return m_replyCode; }

    // Sends payload to host:port through the relay; fragment is the FRAG
    // byte, which a relay must refuse when it is not zero.
    bool send(const std::string& host, uint16_t port, const std::string& payload,
              uint8_t fragment = 0);
    std::optional<Datagram> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sends and waits for the answer from that destination.
    std::optional<std::string> exchange(const std::string& host, uint16_t port,
                                        const std::string& payload);
    // Ends the association by closing the control connection.
    void closeControl();

private:
    int m_control = -1;
    int m_udp = -1;
    uint16_t m_relayPort = 0;
    int m_replyCode = -1;
};

// Descriptors open in this process, from /proc/self/fd.
size_t openDescriptorCount();

} // namespace clash::test
