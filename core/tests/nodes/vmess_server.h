#pragma once

#include "support/process.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace clash::test {

// How a v2ray inbound is reached. H2 is v2ray's "http" transport, always
// in TLS; the TLS ones use a self-signed certificate for "localhost".
enum class VmessTransport { Tcp, Ws, WsTls, H2, TcpTls };

enum class V2rayProtocol { Vmess, Vless };

// One v2ray inbound: VMess (with alterId, 0 for AEAD headers only) or VLESS.
struct V2rayInbound
{
    V2rayProtocol protocol = V2rayProtocol::Vmess;
    VmessTransport transport = VmessTransport::Tcp;
    std::string uuid;
    int alterId = 0;
};

inline constexpr const char* kH2Path = "/h2-tunnel";
inline constexpr const char* kH2Host = "h2.test";

// A v2ray process on a free loopback port, killed and reaped with its
// owner. v2ray waits for open connections on SIGTERM, so it gets SIGKILL.
class V2rayProcess
{
public:
    V2rayProcess(const TempDir& dir, const std::string& role, const std::string& config);
    ~V2rayProcess() { kill(); }
    V2rayProcess(const V2rayProcess&) = delete;
    V2rayProcess& operator=(const V2rayProcess&) = delete;

    bool running() const { return m_pid > 0; }
    // Ends the process at once, as a crash or a pulled cable would.
    void kill();

private:
    pid_t m_pid = -1;
};

// A v2ray server on a free loopback port, sending what it receives (TCP and
// UDP) out directly. WebSocket servers listen on kVmessWsPath, HTTP/2 ones
// on kH2Path for kH2Host.
class V2rayServer
{
public:
    // VMess with alterId 0, so AEAD headers.
    V2rayServer(const TempDir& dir, VmessTransport transport, const std::string& uuid);
    V2rayServer(const TempDir& dir, const V2rayInbound& inbound);

    uint16_t port() const { return m_port; }
    bool started() const { return m_started; }
    void stop() { m_process.reset(); }

private:
    uint16_t m_port = 0;
    bool m_started = false;
    std::unique_ptr<V2rayProcess> m_process;
};

inline constexpr const char* kVmessWsPath = "/vmess-ws";

// v2ray as a client: a SOCKS inbound on a free port, its vmess outbound
// (with the given security) or vless outbound pointed at serverPort over TCP.
class V2rayClient
{
public:
    V2rayClient(const TempDir& dir, uint16_t serverPort, const std::string& uuid,
                const std::string& security, V2rayProtocol protocol = V2rayProtocol::Vmess);

    uint16_t socksPort() const { return m_port; }
    bool started() const { return m_started; }

private:
    uint16_t m_port = 0;
    bool m_started = false;
    std::unique_ptr<V2rayProcess> m_process;
};

// Writes a self-signed certificate for "localhost" (cert.pem, key.pem) into
// dir once; false when openssl fails.
bool makeLocalhostCertificate(const TempDir& dir);

} // namespace clash::test
