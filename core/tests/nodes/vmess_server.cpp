/*
 * Runs the v2ray program as a server or a client for tests. Each constructor picks a free port,
 * composes a JSON config around it, has V2rayProcess write the file and spawn the program, then
 * waits for the port to answer. Servers in TLS first need the certificate files their config
 * names. Failures do not throw here but leave started() false, so callers must check it before
 * using the port.
 */
#include "vmess_server.h"

#include "support/free_port.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace clash::test {
namespace {

std::string jsonString(const std::filesystem::path& path)
{
    return "\"" + path.string() + "\"";
}

// Must agree with the cases in streamSettings that add the tls block, since the certificate is
// made only when this returns true.
bool usesTls(VmessTransport transport)
{
    return transport == VmessTransport::WsTls || transport == VmessTransport::H2 ||
           transport == VmessTransport::TcpTls;
}

std::string streamSettings(const TempDir& dir, VmessTransport transport)
{
    const std::string tls =
        R"("security": "tls", "tlsSettings": {"certificates": [{"certificateFile": )" +
        jsonString(dir.path() / "cert.pem") + R"(, "keyFile": )" +
        jsonString(dir.path() / "key.pem") + "}]}";
    const std::string ws = std::string(R"("wsSettings": {"path": ")") + kVmessWsPath + "\"}";
    switch (transport) {
    case VmessTransport::Tcp:
        return R"({"network": "tcp"})";
    case VmessTransport::TcpTls:
        return R"({"network": "tcp", )" + tls + "}";
    case VmessTransport::Ws:
        return R"({"network": "ws", )" + ws + "}";
    case VmessTransport::WsTls:
        return R"({"network": "ws", )" + ws + ", " + tls + "}";
    case VmessTransport::H2:
        return std::string(R"({"network": "http", "httpSettings": {"host": [")") + kH2Host +
               R"("], "path": ")" + kH2Path + "\"}, " + tls + "}";
    }
    // Reached only by a value outside the enum; leaving out a default label lets the compiler warn
    // about a transport without a case.
    return {};
}

std::string inboundSettings(const V2rayInbound& inbound)
{
    if (inbound.protocol == V2rayProtocol::Vless)
        return R"({"clients": [{"id": ")" + inbound.uuid + R"("}], "decryption": "none"})";
    return R"({"clients": [{"id": ")" + inbound.uuid + R"(", "alterId": )" +
           std::to_string(inbound.alterId) + "}]}";
}

} // namespace

// The role becomes part of the config file's name. Processes sharing a directory need different
// roles, which is why the callers add their port.
V2rayProcess::V2rayProcess(const TempDir& dir, const std::string& role, const std::string& config)
{
    const std::string file = dir.write("v2ray-" + role + ".json", config).string();
    // argv points into file, which has to live until the spawn call returns.
    const char* argv[] = {"v2ray", "-config", file.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Looks v2ray up in PATH. Success only means that a process was created: it may still exit
    // over its config, so the owners also wait for the port.
    if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

void V2rayProcess::kill()
{
    // The guard matters beyond repeated calls: kill() with -1 would signal every process it may
    // reach, and with 0 its own group.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    // Makes the destructor's call do nothing after an explicit kill(), when the system may have
    // reused the pid.
    m_pid = -1;
}

bool makeLocalhostCertificate(const TempDir& dir)
{
    // A certificate already there is kept, so servers sharing the directory present the same one.
    if (std::filesystem::exists(dir.path() / "cert.pem"))
        return true;
    // -nodes leaves the key without a passphrase, which nobody could type in. The name is also
    // given as subjectAltName, where TLS clients look for it.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                                "/CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                                (dir.path() / "key.pem").string() + "' -out '" +
                                (dir.path() / "cert.pem").string() + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

V2rayServer::V2rayServer(const TempDir& dir, VmessTransport transport, const std::string& uuid)
    : V2rayServer(dir, V2rayInbound{V2rayProtocol::Vmess, transport, uuid, 0})
{}

V2rayServer::V2rayServer(const TempDir& dir, const V2rayInbound& inbound)
{
    // Returning here leaves port 0, no process and started() false.
    if (usesTls(inbound.transport) && !makeLocalhostCertificate(dir))
        return;
    m_port = freePort();
    const char* protocol = inbound.protocol == V2rayProtocol::Vless ? "vless" : "vmess";
    const std::string config =
        R"({"log": {"loglevel": "warning"}, "inbounds": [{"listen": "127.0.0.1", "port": )" +
        std::to_string(m_port) + R"(, "protocol": ")" + protocol + R"(", "settings": )" +
        inboundSettings(inbound) + R"(, "streamSettings": )" +
        streamSettings(dir, inbound.transport) + R"(}], "outbounds": [{"protocol": "freedom"}]})";
    m_process = std::make_unique<V2rayProcess>(dir, "server-" + std::to_string(m_port), config);
    // If the spawn failed, the short circuit saves waiting for a port that nobody will open.
    m_started = m_process->running() && waitForPort(m_port);
}

V2rayClient::V2rayClient(const TempDir& dir, uint16_t serverPort, const std::string& uuid,
                         const std::string& security, V2rayProtocol protocol)
{
    m_port = freePort();
    // Only VMess users carry the security value; for VLESS the argument is ignored and encryption
    // is "none".
    const std::string user =
        protocol == V2rayProtocol::Vless
            ? R"({"id": ")" + uuid + R"(", "encryption": "none"})"
            : R"({"id": ")" + uuid + R"(", "alterId": 0, "security": ")" + security + "\"}";
    const std::string config =
        R"({"log": {"loglevel": "warning"}, "inbounds": [{"listen": "127.0.0.1", "port": )" +
        std::to_string(m_port) +
        R"(, "protocol": "socks", "settings": {"udp": false}}], "outbounds": [{"protocol": ")" +
        (protocol == V2rayProtocol::Vless ? "vless" : "vmess") +
        R"(", "settings": {"vnext": [{"address": "127.0.0.1", "port": )" +
        std::to_string(serverPort) + R"(, "users": [)" + user + "]}]}}]}";
    m_process = std::make_unique<V2rayProcess>(dir, "client-" + std::to_string(m_port), config);
    m_started = m_process->running() && waitForPort(m_port);
}

} // namespace clash::test
