#pragma once

#include "net/asio_types.h"
#include "proto/dns_message.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clash::test {

using Message = std::vector<uint8_t>;

// A UDP nameserver on a loopback address with its own thread, answering as
// the test's script says. A reply may go out from the server's own socket,
// from another port of its address, or (for a server on ::1) from
// 127.0.0.1 on the same port: the places a forged answer comes from.
class ScriptedNameserver
{
public:
    enum class From { Server, OtherPort, OtherAddress };
    struct Reply
    {
        Message bytes;
        From from = From::Server;
        std::chrono::milliseconds delay{0};
    };
    // The replies to a query (whose question and ID are given).
    using Script = std::function<std::vector<Reply>(const proto::dns::Question&)>;

    explicit ScriptedNameserver(Script script, bool v6 = false);
    ~ScriptedNameserver();
    ScriptedNameserver(const ScriptedNameserver&) = delete;
    ScriptedNameserver& operator=(const ScriptedNameserver&) = delete;

    // "udp://127.0.0.1:port" or "udp://[::1]:port", for the module's config.
    std::string server() const;
    // How many queries for name (any type) arrived.
    size_t asked(const std::string& name) const;

private:
    asio::awaitable<void> serve();
    asio::awaitable<void> reply(Reply reply, asio::ip::udp::endpoint to);

    Script m_script;
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
    asio::ip::udp::socket m_otherPort;
    asio::ip::udp::socket m_otherAddress;
    mutable std::mutex m_mutex;
    std::map<std::string, size_t> m_asked;
    std::thread m_thread;
};

// A response to question (with its ID) carrying records.
Message responseTo(const proto::dns::Question& question, std::vector<proto::dns::Record> records,
                   proto::dns::Rcode rcode = proto::dns::Rcode::NoError);
// An A record "name -> address" (dotted text).
proto::dns::Record aRecord(const std::string& name, const std::string& address, uint32_t ttl = 300);

} // namespace clash::test
