/*
 * Composes JSON configurations for external trojan and v2ray programs, writes them to the test's
 * temporary directory and launches the programs on them. Each factory picks a free port, joins the
 * text together and passes both to the private constructor, which starts the process without
 * waiting for it; callers ask ready() before sending traffic. The configurations refer to cert.pem
 * and key.pem by path, so the certificate has to be made in the same directory first.
 */
#include "trojan_process.h"

#include "support/free_port.h"

#include <cstdlib>

namespace clash::test {
namespace {

// Adds quotes but escapes nothing, so the text must not contain quotes, backslashes or control
// characters.
std::string jsonString(const std::string& text)
{
    return "\"" + text + "\"";
}

// Returns members without the enclosing braces and with a trailing comma, so the caller has to
// append another member. The remote port is the fallback site for a server and the trojan server
// for a client.
std::string common(uint16_t port, const std::string& password, uint16_t remotePort)
{
    return "\"local_addr\": \"127.0.0.1\", \"local_port\": " + std::to_string(port) +
           ", \"remote_addr\": \"127.0.0.1\", \"remote_port\": " + std::to_string(remotePort) +
           ", \"password\": [" + jsonString(password) + "], \"log_level\": 5, ";
}

} // namespace

bool makeSelfSignedCertificate(const TempDir& dir)
{
    // -nodes leaves the key unencrypted, so a server can load it without a passphrase prompt. The
    // command's output is discarded, leaving the exit status as the sole result.
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=DNS:localhost -keyout '" +
        (dir.path() / "key.pem").string() + "' -out '" + (dir.path() / "cert.pem").string() +
        "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TrojanProcess TrojanProcess::server(const TempDir& dir, const std::string& password,
                                    uint16_t fallbackPort)
{
    const uint16_t port = freePort();
    const std::string config =
        "{\"run_type\": \"server\", " + common(port, password, fallbackPort) +
        "\"ssl\": {\"cert\": " + jsonString((dir.path() / "cert.pem").string()) +
        ", \"key\": " + jsonString((dir.path() / "key.pem").string()) + "}}";
    // The port in the file name keeps configurations of several processes apart in one directory.
    return TrojanProcess(dir, "trojan-server-" + std::to_string(port) + ".json", config, port);
}

TrojanProcess TrojanProcess::client(const TempDir& dir, const std::string& password,
                                    uint16_t serverPort)
{
    const uint16_t port = freePort();
    // Verification is fully on: the self-signed certificate is given as its own trust anchor, and
    // the SNI matches the name it was issued for.
    const std::string config =
        "{\"run_type\": \"client\", " + common(port, password, serverPort) +
        "\"ssl\": {\"verify\": true, \"verify_hostname\": true, \"sni\": \"localhost\", "
        "\"cert\": " +
        jsonString((dir.path() / "cert.pem").string()) + "}}";
    return TrojanProcess(dir, "trojan-client-" + std::to_string(port) + ".json", config, port);
}

TrojanProcess TrojanProcess::v2rayServer(const TempDir& dir, const std::string& password,
                                         const std::string& wsPath, bool answersBlocked)
{
    const uint16_t port = freePort();
    // Ends in a comma because "security" follows it inside streamSettings; an empty path adds
    // nothing and leaves TLS directly over TCP.
    const std::string transport =
        wsPath.empty()
            ? ""
            : "\"network\": \"ws\", \"wsSettings\": {\"path\": " + jsonString(wsPath) + "}, ";
    // Either branch closes the outbounds array that the main string leaves open. The freedom
    // outbound stays first and therefore remains the default; the rule diverts port 0 to the
    // blackhole.
    const std::string blocking =
        answersBlocked
            ? ", {\"tag\": \"block\", \"protocol\": \"blackhole\", \"settings\": "
              "{\"response\": {\"type\": \"http\"}}}], \"routing\": {\"rules\": [{\"type\": "
              "\"field\", \"port\": \"0\", \"outboundTag\": \"block\"}]}"
            : "]";
    const std::string config =
        "{\"log\": {\"loglevel\": \"none\"}, \"inbounds\": [{\"listen\": \"127.0.0.1\", "
        "\"port\": " +
        std::to_string(port) +
        ", \"protocol\": \"trojan\", \"settings\": {\"clients\": [{\"password\": " +
        jsonString(password) + "}]}, \"streamSettings\": {" + transport +
        "\"security\": \"tls\", \"tlsSettings\": {\"certificates\": [{\"certificateFile\": " +
        jsonString((dir.path() / "cert.pem").string()) +
        ", \"keyFile\": " + jsonString((dir.path() / "key.pem").string()) +
        "}]}}}], \"outbounds\": [{\"protocol\": \"freedom\"}" + blocking + "}";
    return TrojanProcess(dir, "v2ray-trojan-" + std::to_string(port) + ".json", config, port,
                         "v2ray");
}

TrojanProcess::TrojanProcess(const TempDir& dir, const std::string& name, const std::string& config,
                             uint16_t port, const std::string& program)
    : m_port(port)
{
    // The file must exist before the process starts, since the program receives its path as an
    // argument.
    const auto file = dir.write(name, config);
    const std::string flag = program == "v2ray" ? "-config" : "-c";
    m_process = std::make_unique<Process>(std::vector<std::string>{program, flag, file.string()});
}

bool TrojanProcess::ready() const
{
    // The order matters: the pointer is null after kill(), and a program that has already exited
    // is not probed for its port.
    return m_process && m_process->running() && waitForPort(m_port);
}

} // namespace clash::test
