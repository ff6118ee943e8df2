#pragma once

#include "support/process.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace clash::test {

// Two network namespaces of our own joined by a veth pair: "client", where
// the core and TUN mode run, and "server", whose test servers sit on
// TEST-NET-3 addresses reached only through the client's default route.
// Nothing leaves them. Needs root; skipReason() says why it cannot run.
//
//   client: veth 198.51.100.1/30, default via 198.51.100.2,
//           resolv.conf "nameserver 203.0.113.53"
//   server: veth 198.51.100.2/30, lo 203.0.113.10 (origin), .20 (socks5 on
//           1080 for TCP, with UDP on 1081), .53 (dnsmasq)
class NetnsLab
{
public:
    static constexpr const char* kOrigin = "203.0.113.10";
    static constexpr const char* kSocks = "203.0.113.20";
    static constexpr const char* kNameserver = "203.0.113.53";
    static constexpr uint16_t kSocksUdpPort = 1081;
    static constexpr uint16_t kEchoPort = 7007;

    static std::string skipReason();

    NetnsLab();
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    bool ok() const { return m_ok; }
    const std::string& client() const { return m_client; }
    const std::string& server() const { return m_server; }

    // argv run inside a namespace (with its resolv.conf and hosts), waited for.
    CommandResult run(const std::string& ns, const std::vector<std::string>& argv) const;
    // A background process inside a namespace, killed when the lab goes.
    pid_t spawn(const std::string& ns, const std::vector<std::string>& argv);
    // Moves the calling thread into ns (nullptr: back to where it started).
    bool enter(const std::string* ns);

    // What the socks5 server with UDP logged, for failure messages.
    std::string socksUdpLog() const;
    // "ip rule" and every route of the client, for before/after comparisons.
    std::string clientRouting() const;

    // The standard servers: an origin answering "direct-origin" on
    // kOrigin:8080, one answering "proxied-origin" on the server's own
    // 127.0.0.1:8081 (named hidden.test there, so only the socks5 node at
    // kSocks:1080 reaches it), and dnsmasq on kNameserver answering
    // hidden.test and direct.test. UDP: echoes on kOrigin:kEchoPort and on the
    // server's 127.0.0.1:kEchoPort (echo.hidden.test there), and dante with
    // UDP ASSOCIATE on kSocks:kSocksUdpPort, which reaches only the latter.
    bool startServers();

private:
    bool sh(const std::string& command) const;

    std::string m_client;
    std::string m_server;
    int m_home = -1; // the creating thread's own namespace
    std::vector<pid_t> m_children;
    std::string m_scripts; // answers of the test servers
    bool m_ok = false;
};

} // namespace clash::test
