#pragma once

#include "net/packet_conn.h"
#include "net/stream.h"
#include "relay/traffic.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace clash::engine {

// One live connection as GET /connections reports it.
struct ConnectionRecord : std::enable_shared_from_this<ConnectionRecord>
{
    std::string id;
    std::string network = "tcp"; // or "udp"
    std::string type;            // inbound: HTTP, HTTPS, SOCKS4, SOCKS5
    std::string sourceIp;
    uint16_t sourcePort = 0;
    std::string host;
    uint16_t destinationPort = 0;
    std::vector<std::string> chains;
    std::string rule;
    std::string rulePayload;
    std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
    relay::ByteCounters counters;

    // Closes both ends from any thread; the close itself runs on the
    // connection's own executor, where its streams live.
    void close();
    void attach(net::Executor executor, net::Stream* client, net::Stream* remote);
    // A UDP flow has no client stream; closing it closes its packet conn.
    void attachPackets(net::Executor executor, net::PacketConn* packets);
    void detach();

private:
    std::mutex m_mutex;
    std::optional<net::Executor> m_executor;
    net::Stream* m_client = nullptr;
    net::Stream* m_remote = nullptr;
    net::PacketConn* m_packets = nullptr;
};

class ConnectionTracker
{
public:
    using RecordPtr = std::shared_ptr<ConnectionRecord>;

    void add(RecordPtr record);
    void remove(const std::string& id);
    std::vector<RecordPtr> snapshot() const;
    bool close(const std::string& id);
    void closeAll();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, RecordPtr> m_records;
};

// A random RFC 4122 version 4 identifier.
std::string newConnectionId();

} // namespace clash::engine
